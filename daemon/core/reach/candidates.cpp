/*
 * Gathers the addresses this computer offers and filters those received from the other device,
 * with kMostCandidates as the limit of both lists. own_candidates feeds the reflector's answer and
 * the listening addresses to offered_candidates, while usable_candidates keeps what is_dialable
 * accepts.
 */
#include "daemon/core/reach/candidates.h"

#include <algorithm>

#include "daemon/core/node/core.h"
#include "daemon/core/node/reflector.h"
#include "daemon/core/reach/reach.h"

namespace marn::reach {

std::vector<ServiceCandidate> offered_candidates(const std::optional<AddrPort>& reflexive,
                                                 const std::vector<AddrPort>& listening) {
  std::vector<ServiceCandidate> out;
  auto add = [&](const AddrPort& address, bool seen_outside) {
    if (out.size() == kMostCandidates) return;
    const bool known = std::any_of(out.begin(), out.end(),
                                   [&](const ServiceCandidate& c) { return c.addr == address; });
    if (!known) out.push_back(ServiceCandidate{address, seen_outside});
  };
  // Goes first so that the limit cannot drop it, and so that the same address among the listening
  // ones does not replace its outside mark.
  if (reflexive) add(*reflexive, true);
  for (const AddrPort& address : listening) add(address, false);
  return out;
}

boost::asio::awaitable<std::vector<ServiceCandidate>> Reach::own_candidates() {
  std::optional<AddrPort> reflexive;
  // Without a reflector the attempt goes on with the other addresses.
  Result<AddrPort> seen =
      co_await node::public_address(settings_.snapshot(), endpoint_, local_addr_, clock_, runtime_.blocking);
  if (seen) reflexive = *seen;
  co_return offered_candidates(reflexive, node::listen_addresses(local_addr_));
}

bool is_dialable(const AddrPort& address) {
  if (address.port == 0 || address.is_unspecified()) return false;
  if (auto v4 = address.family == AddrPort::Family::v4 ? std::optional(address.ipv4()) : address.v4_mapped()) {
    const auto& ip = *v4;
    if (ip == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return false;
    // The top four bits decide: 239 (0xef) masks to 0xe0 and is refused, 240 (0xf0) is not.
    if ((ip[0] & 0xf0) == 0xe0) return false;  // 224.0.0.0/4
    return ip != std::array<std::uint8_t, 4>{255, 255, 255, 255};
  }
  return address.ip[0] != 0xff;  // ff00::/8
}

std::vector<ServiceCandidate> usable_candidates(std::vector<ServiceCandidate> received) {
  // Filtering before cutting lets a good ninth address move up when one of the first eight is
  // refused.
  std::erase_if(received, [](const ServiceCandidate& c) { return !is_dialable(c.addr); });
  if (received.size() > kMostCandidates) received.resize(kMostCandidates);
  return received;
}

}  // namespace marn::reach
