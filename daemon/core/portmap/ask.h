#pragma once
// Asking the router for a mapping of a UDP port: one request-and-answer exchange with its
// time-outs, the mapping request (PCP first, NAT-PMP when the router speaks only that) with
// the outcome of every way it can end, and the release. Keeps no state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "daemon/async/clock.h"
#include "daemon/base/expected.h"
#include "daemon/core/portmap/wire.h"
#include "daemon/core/records/port_mapping.h"

namespace marn::portmap {

using records::PortMappingState;
using records::PortMapProtocol;
using Udp = boost::asio::ip::udp;

struct Grant {
  PortMapProtocol protocol = PortMapProtocol::pcp;
  Ipv4 external_address{};
  std::uint16_t external_port = 0;
  std::uint32_t lifetime = 0;  // as granted

  bool operator==(const Grant&) const = default;
};

struct Failure {
  std::string message;
  PortMappingState state = PortMappingState::failed;  // unsupported or failed

  bool operator==(const Failure&) const = default;
};

// The answer of a reader, or not an answer.
using Reader = std::function<bool(std::span<const std::uint8_t>)>;

// Sends `request` to `router` once per time-out and waits that long for a datagram from the
// router that `accept` takes; the datagram accepted, or nothing.
boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> ask(
    async::Clock& clock, Udp::socket& socket, const Udp::endpoint& router, std::span<const std::uint8_t> request,
    const std::vector<std::chrono::milliseconds>& timeouts, Reader accept);

struct MapRequest {
  Ipv4 client{};
  std::uint16_t internal_port = 0;
  Nonce nonce{};
  std::uint32_t lifetime = 0;
  std::vector<std::chrono::milliseconds> timeouts;
  std::optional<PortMapProtocol> in_use;  // PCP: no fallback; NAT-PMP: PCP skipped
};

boost::asio::awaitable<Expected<Grant, Failure>> map(async::Clock& clock, Udp::socket& socket,
                                                     const Udp::endpoint& router, const MapRequest& request);

// Sends the release of the mapping; the answer, if any, is not examined.
boost::asio::awaitable<void> unmap(async::Clock& clock, Udp::socket& socket, const Udp::endpoint& router,
                                   PortMapProtocol protocol, const Ipv4& client, std::uint16_t internal_port,
                                   const Nonce& nonce, const std::vector<std::chrono::milliseconds>& timeouts);

}  // namespace marn::portmap
