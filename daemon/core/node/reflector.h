#pragma once
// This computer's public address as the address reflector sees the QUIC endpoint's own socket.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/clock.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/node.h"
#include "daemon/core/node/runtime.h"
#include "daemon/core/store/settings.h"
#include "daemon/quic/endpoint.h"

namespace marn::node {

// Asks the reflector the settings name: the endpoint's socket asks it, `local` says whether
// only IPv4 will do, the clock bounds each try and a name is resolved on `pool`;
// "pairing_service_off" when none is configured, "pairing_service_unavailable" when it cannot
// be reached or does not answer. The clock and the pool outlive the wait.
boost::asio::awaitable<Result<AddrPort>> public_address(store::Settings settings, quic::Endpoint endpoint,
                                                        AddrPort local, async::Clock& clock,
                                                        boost::asio::thread_pool& pool);
// Three requests 500 ms apart from the endpoint's socket; the first answer to any of them.
boost::asio::awaitable<Result<AddrPort>> reflexive_address(quic::Endpoint endpoint, async::Clock& clock,
                                                           AddrPort reflector);
// `to` as the endpoint's socket writes to it: an IPv4 address IPv4-mapped on an IPv6 socket.
quic::SocketAddress endpoint_destination(const quic::Endpoint& endpoint, const AddrPort& to);

// "asking", "answered" or "no_answer".
struct ReflectorRecord {
  std::string state;
  std::optional<AddrPort> public_address;
  std::optional<MarnError> error;
};

// The node's own asks and the last answer as diagnostics show it, set and read only on the
// node's event loop.
class Reflector {
public:
  // What it reads is the node block's; a caller of ask() keeps the block alive while it waits.
  Reflector(const CurrentSettings& settings, const quic::Endpoint& endpoint, const AddrPort& local,
            async::Clock& clock, const Runtime& runtime);

  // public_address() from the node's settings, endpoint, address, clock and pool.
  boost::asio::awaitable<Result<AddrPort>> ask() const;

  // None before the first ask.
  const std::optional<ReflectorRecord>& last() const { return record_; }
  void set(ReflectorRecord record) { record_ = std::move(record); }

private:
  const CurrentSettings& settings_;
  const quic::Endpoint& endpoint_;
  const AddrPort& local_;
  async::Clock& clock_;
  const Runtime& runtime_;
  std::optional<ReflectorRecord> record_;
};

// The node's reflector, for callers that keep the node.
Reflector& reflector(const Node& node);

}  // namespace marn::node
