#pragma once
// Outgoing sessions: the hello on a fresh bidirectional stream of a connection the caller
// made and checked, and the peer's hello_ack.
#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/wire/session.h"
#include "daemon/quic/connection.h"

namespace marn::session {

struct Session {
  quic::Stream stream;  // both halves; the caller runs the rest of its protocol on it
  wire::PeerHello peer;
};

// Waits wire::kHelloAnswerLimit for the answer, counted from the moment the hello was
// written. Never closes the connection: on failure the caller decides.
boost::asio::awaitable<Result<Session>> open_session(node::Node node, quic::Connection connection, wire::Intent intent);

// The peer's address with IPv4-mapped IPv6 folded to IPv4.
AddrPort remote_of(const quic::Connection& connection);
// The same address as the QUIC layer takes it.
quic::SocketAddress to_quic(const AddrPort& address);

}  // namespace marn::session
