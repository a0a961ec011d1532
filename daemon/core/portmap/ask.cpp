/*
 * Gets a UDP port mapping from the router and gives it back. Requests go through one exchange
 * coroutine that sends, waits and resends, and takes a predicate deciding which datagram counts as
 * the answer. The mapping request tries PCP first and goes on to NAT-PMP only when the PCP step
 * returns nothing; NAT-PMP then needs two exchanges, the external address before the mapping. The
 * predicates run the same wire readers that decode the accepted bytes afterwards, so what was
 * accepted is known to parse.
 */
#include "daemon/core/portmap/ask.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/async/race.h"

namespace marn::portmap {
namespace {

namespace asio = boost::asio;

constexpr const char* kNoAnswer = "the router did not answer: it does not offer port mapping, or it is switched off there";

using ReceiveOutcome = std::tuple<boost::system::error_code, std::size_t>;

// Result 2 of PCP, for example, reads "the router said: not authorized (PCP 2)".
Failure said(const std::string& text, const char* protocol, unsigned code, PortMappingState state) {
  return Failure{"the router said: " + text + " (" + protocol + " " + std::to_string(code) + ")", state};
}

Failure unsupported(std::string message) { return Failure{std::move(message), PortMappingState::unsupported}; }
Failure failed(std::string message) { return Failure{std::move(message), PortMappingState::failed}; }

bool usable(const Ipv4& address) { return address != Ipv4{}; }

// PCP: a grant, a failure, or nothing when NAT-PMP is to be asked instead.
asio::awaitable<std::optional<Expected<Grant, Failure>>> ask_pcp(async::Clock& clock, Udp::socket& socket,
                                                                 const Udp::endpoint& router,
                                                                 const MapRequest& request) {
  const auto message = wire::pcp_map_request(request.client, request.nonce, request.internal_port, request.lifetime);
  const Nonce nonce = request.nonce;
  const std::uint16_t port = request.internal_port;
  // The nonce and port are captured by value, so the predicate does not depend on the request
  // object. It accepts error results too: a refusal is an answer and ends the wait.
  Reader accept = [nonce, port](std::span<const std::uint8_t> d) { return wire::read_pcp(d, nonce, port).has_value(); };
  auto answer = co_await ask(clock, socket, router, message, request.timeouts, std::move(accept));
  std::optional<wire::PcpOutcome> outcome;
  // The exchange hands back raw bytes, so they are read a second time here for their fields.
  if (answer) outcome = wire::read_pcp(*answer, nonce, port);
  // Null both when nothing arrived and when the router showed that it speaks NAT-PMP only.
  const auto* map = outcome ? std::get_if<wire::PcpMapAnswer>(&*outcome) : nullptr;
  // Result 1, a refused version, is treated like silence. With PCP already in use that is a
  // failure, since the existing mapping belongs to PCP; otherwise the empty return sends the
  // caller on to NAT-PMP.
  if (!map || map->result == 1) {
    if (request.in_use == PortMapProtocol::pcp) co_return Expected<Grant, Failure>((unsupported(kNoAnswer)));
    co_return std::nullopt;
  }
  if (map->result != 0) {
    // 4 is "unsupported operation" and 9 "unsupported protocol": the router cannot do this at all,
    // while the other codes count as a failed attempt.
    const bool unsupported_code = map->result == 4 || map->result == 9;
    co_return Expected<Grant, Failure>((said(wire::pcp_result_text(map->result), "PCP", map->result,
                                                       unsupported_code ? PortMappingState::unsupported
                                                                        : PortMappingState::failed)));
  }
  // 0.0.0.0 is no address anyone could reach this computer at.
  if (!map->external_address || !usable(*map->external_address) || map->external_port == 0) {
    co_return Expected<Grant, Failure>((failed("the router named no usable external address")));
  }
  // A lifetime of 0 is what a release asks for, so a success carrying it leaves no mapping to use.
  if (map->lifetime == 0) co_return Expected<Grant, Failure>((failed("the router granted no time")));
  // The port is the router's choice and can differ from the internal port that was suggested.
  co_return Expected<Grant, Failure>(Grant{PortMapProtocol::pcp, *map->external_address, map->external_port,
                                           map->lifetime});
}

// The mapping answer of NAT-PMP carries no address, so the address is asked first and joined to
// the granted port at the end. A refusal or a silent router in the first exchange ends the attempt
// before any mapping is requested.
asio::awaitable<Expected<Grant, Failure>> ask_nat_pmp(async::Clock& clock, Udp::socket& socket,
                                                      const Udp::endpoint& router, const MapRequest& request) {
  const auto address_request = wire::nat_pmp_address_request();
  Reader accept_address = [](std::span<const std::uint8_t> d) { return wire::read_nat_pmp_address(d).has_value(); };
  auto address_answer = co_await ask(clock, socket, router, address_request, request.timeouts, std::move(accept_address));
  if (!address_answer) co_return (unsupported(kNoAnswer));
  // The dereference relies on the predicate above: only a datagram that this reader parsed is
  // returned.
  const wire::NatPmpAddress address = *wire::read_nat_pmp_address(*address_answer);
  // Must come before the general error check, which would report a refused version as failed
  // instead of unsupported.
  if (address.result == 1) {
    co_return (unsupported("the router speaks neither PCP nor NAT-PMP in a version this app knows"));
  }
  if (address.result != 0) {
    co_return (
        said(wire::nat_pmp_result_text(address.result), "NAT-PMP", address.result, PortMappingState::failed));
  }
  if (!address.address || !usable(*address.address)) {
    co_return (failed("the router named no usable external address"));
  }

  const auto map_request = wire::nat_pmp_map_request(request.internal_port, request.lifetime);
  const std::uint16_t port = request.internal_port;
  // Answers for another internal port are passed over, so the wait goes on until this one's
  // arrives or time runs out.
  Reader accept_map = [port](std::span<const std::uint8_t> d) { return wire::read_nat_pmp_map(d, port).has_value(); };
  auto map_answer = co_await ask(clock, socket, router, map_request, request.timeouts, std::move(accept_map));
  if (!map_answer) co_return (unsupported(kNoAnswer));
  const wire::NatPmpMapAnswer map = *wire::read_nat_pmp_map(*map_answer, port);
  if (map.result != 0) {
    // 5 is "unsupported operation", the one code here that means the router cannot map.
    co_return (said(wire::nat_pmp_result_text(map.result), "NAT-PMP", map.result,
                              map.result == 5 ? PortMappingState::unsupported : PortMappingState::failed));
  }
  if (map.external_port == 0 || map.lifetime == 0) co_return (failed("the router granted nothing"));
  co_return Grant{PortMapProtocol::nat_pmp, *address.address, map.external_port, map.lifetime};
}

}  // namespace

// Each entry of `timeouts` is one send and one wait, so an empty list sends nothing and returns
// nothing. A late answer to an earlier send is still accepted during a later wait, because the
// request bytes are the same.
asio::awaitable<std::optional<std::vector<std::uint8_t>>> ask(async::Clock& clock, Udp::socket& socket,
                                                              const Udp::endpoint& router,
                                                              std::span<const std::uint8_t> request,
                                                              const std::vector<std::chrono::milliseconds>& timeouts,
                                                              Reader accept) {
  std::array<std::uint8_t, kMaxDatagram> buffer;
  for (const std::chrono::milliseconds timeout : timeouts) {
    boost::system::error_code sent;
    socket.send_to(asio::buffer(request.data(), request.size()), router, 0, sent);
    // A failed send ends the whole exchange; the remaining time-outs are not tried.
    if (sent) co_return std::nullopt;
    // Fixed once per send, so stray datagrams cannot stretch the wait.
    const async::MonoTime deadline = clock.deadline_after(timeout);
    while (clock.now() < deadline) {
      Udp::endpoint from;
      auto receive = socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
      // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
      async::StopSignal never;
      // Index 2 is the finished receive. Any other outcome ends this wait, and the next time-out
      // sends again.
      auto got = co_await async::race(clock, std::move(never), deadline, std::move(receive));
      if (got.index() != 2) break;
      const auto [error, size] = std::get<2>(got);
      if (error) {
        // Sits out the rest of the wait. A receive that fails at once would otherwise use up all
        // the resends in a burst, leaving the router no time to answer.
        co_await clock.sleep_until(deadline);
        break;
      }
      // Compares address and port; a datagram from elsewhere is dropped and the same deadline
      // keeps running.
      if (from != router) continue;
      const std::span<const std::uint8_t> datagram(buffer.data(), size);
      // Copied out because the buffer ends with this coroutine.
      if (accept(datagram)) co_return std::vector<std::uint8_t>(datagram.begin(), datagram.end());
    }
  }
  co_return std::nullopt;
}

asio::awaitable<Expected<Grant, Failure>> map(async::Clock& clock, Udp::socket& socket, const Udp::endpoint& router,
                                              const MapRequest& request) {
  // With no protocol in use both may be tried, and each exchange runs through the full list. With
  // time-outs of 250 and 500 ms, a silent router costs 750 ms for PCP and 750 ms for the NAT-PMP
  // address, about 1.5 s in all.
  if (request.in_use != PortMapProtocol::nat_pmp) {
    auto pcp = co_await ask_pcp(clock, socket, router, request);
    if (pcp) co_return std::move(*pcp);
  }
  co_return co_await ask_nat_pmp(clock, socket, router, request);
}

asio::awaitable<void> unmap(async::Clock& clock, Udp::socket& socket, const Udp::endpoint& router,
                            PortMapProtocol protocol, const Ipv4& client, std::uint16_t internal_port,
                            const Nonce& nonce, const std::vector<std::chrono::milliseconds>& timeouts) {
  // The release must go out in the protocol that made the mapping, with the same internal port
  // and, for PCP, the same nonce. Lifetime 0 turns the mapping request into a release.
  if (protocol == PortMapProtocol::pcp) {
    const auto release = wire::pcp_map_request(client, nonce, internal_port, 0);
    // Accepting the answer only serves to stop the resends early; its result is dropped.
    Reader accept = [nonce, internal_port](std::span<const std::uint8_t> d) {
      return wire::read_pcp(d, nonce, internal_port).has_value();
    };
    (void)co_await ask(clock, socket, router, release, timeouts, std::move(accept));
  } else {
    const auto release = wire::nat_pmp_map_request(internal_port, 0);
    Reader accept = [internal_port](std::span<const std::uint8_t> d) {
      return wire::read_nat_pmp_map(d, internal_port).has_value();
    };
    (void)co_await ask(clock, socket, router, release, timeouts, std::move(accept));
  }
}

}  // namespace marn::portmap
