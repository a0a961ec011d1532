#pragma once
// The guest link: the one QUIC connection that carries a guest session. The dialling side
// dials and proves the link, the other side punches towards it, waits and checks; an attached
// link is watched, its streams served, its loss noticed and, on the dialling side, dialled
// again while the session may still resume.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/guest/session.h"
#include "daemon/core/node/node.h"

namespace marn::guest_link {

// What every caller gives one attempt to make a link.
inline constexpr std::chrono::seconds kConnectLimit{12};

// True once a link is attached to the session within `limit`. `first`: the attempt right
// after a pairing through the service, which retries while the other side is not ready yet.
// A dial refused as not_trusted otherwise ends the session. The listening side punches
// towards the other's addresses until its wait ends.
boost::asio::awaitable<bool> guest_connect(node::Node node, std::string session_id, std::chrono::nanoseconds limit,
                                           bool first);

// Makes the connection the session's link (closing one it replaces) and starts its watcher;
// closes it when the session is gone.
void guest_attach(const node::Node& node, const std::string& session_id, quic::Connection connection);

// The listening side of a link, on the connection's hello stream after "hello_ack"; holds
// the connection handler until the link closes.
boost::asio::awaitable<Result<void>> guest_accept_link(node::Node node, quic::Connection connection,
                                                       quic::Stream stream, DeviceId peer);

// The watcher's report of a lost link; ignored once a newer link was attached.
void guest_link_lost(const node::Node& node, const std::string& session_id, std::uint64_t generation);

}  // namespace marn::guest_link
