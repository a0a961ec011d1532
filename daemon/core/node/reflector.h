#pragma once
// This computer's public address as the address reflector sees the QUIC endpoint's own socket.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/clock.h"
#include "daemon/core/node/node.h"
#include "daemon/core/node/reflector_answer.h"
#include "daemon/core/store/settings.h"
#include "daemon/quic/endpoint.h"

namespace marn::node {

// Asks the configured reflector; "pairing_service_off" when none is configured,
// "pairing_service_unavailable" when it cannot be reached or does not answer.
boost::asio::awaitable<Result<AddrPort>> public_address(Node node);
// The same from the pieces it takes: the settings name the reflector, the endpoint's socket
// asks it, `local` says whether only IPv4 will do, the clock bounds each try and a name is
// resolved on `pool`. The clock and the pool outlive the wait.
boost::asio::awaitable<Result<AddrPort>> public_address(store::Settings settings, quic::Endpoint endpoint,
                                                        AddrPort local, async::Clock& clock,
                                                        boost::asio::thread_pool& pool);
// Three requests 500 ms apart from the endpoint's socket; the first answer to any of them.
boost::asio::awaitable<Result<AddrPort>> reflexive_address(quic::Endpoint endpoint, async::Clock& clock,
                                                           AddrPort reflector);
// `to` as the endpoint's socket writes to it: an IPv4 address IPv4-mapped on an IPv6 socket.
quic::SocketAddress endpoint_destination(const quic::Endpoint& endpoint, const AddrPort& to);

// The reflector's last answer as diagnostics show it; none before the first ask.
std::optional<ReflectorRecord> reflector_record(const Node& node);
void set_reflector_record(const Node& node, ReflectorRecord record);

}  // namespace marn::node
