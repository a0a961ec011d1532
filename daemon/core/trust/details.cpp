/*
 * Works out which addresses this computer offers and packs them, with its device id, its name and
 * the current time, into encoded connection details. create_connection_details() takes its
 * addresses from addresses_to_give(), which falls back to own_candidates() when the caller names
 * none.
 */
#include <algorithm>

#include "daemon/core/invite/codes.h"
#include "daemon/core/trust/trust.h"

namespace marn::trust {

std::vector<AddrPort> Trust::own_candidates(const std::vector<AddrPort>& listen) const {
  std::vector<AddrPort> out;
  // A forwarded port is reachable from anywhere, so it leads while the router still holds it.
  if (std::optional<AddrPort> mapped = port_map_.mapped_external(unix_now())) out.push_back(*mapped);
  for (const AddrPort& address : listen)
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  return out;
}

std::vector<AddrPort> Trust::addresses_to_give(const std::optional<std::vector<AddrPort>>& given) const {
  std::vector<AddrPort> out = given && !given->empty() ? *given : own_candidates(node::listen_addresses(local_addr_));
  // Cutting from the end keeps the front, so a mapped address put first by own_candidates()
  // survives however many listening addresses follow.
  if (out.size() > invite::kMaxAddresses) out.resize(invite::kMaxAddresses);
  return out;
}

Result<std::string> Trust::create_connection_details(const std::optional<std::vector<AddrPort>>& addresses) const {
  invite::ConnectionDetails details;
  details.a = addresses_to_give(addresses);
  if (details.a.empty()) return MarnError::make(ErrorCode::unreachable, "this computer has no network address to give");
  details.k = identity_.device_id();
  details.n = settings_.snapshot().device_name;
  details.t = unix_now();
  return details.encode();
}

}  // namespace marn::trust
