#pragma once
// Outgoing sessions: the hello on a fresh bidirectional stream of a connection the caller
// made and checked, and the peer's hello_ack.
#include <boost/asio/awaitable.hpp>

#include "daemon/async/clock.h"
#include "daemon/core/node/config.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/node.h"
#include "daemon/core/wire/session.h"
#include "daemon/quic/connection.h"

namespace marn::session {

struct Session {
  quic::Stream stream;  // both halves; the caller runs the rest of its protocol on it
  wire::PeerHello peer;
};

class Sessions {
public:
  // The settings give the name the hello carries, the overrides what it offers, the clock the
  // wait for the answer; all live in the node's state block. A session is opened by a caller
  // that keeps the block alive while it waits.
  Sessions(const node::CurrentSettings& settings, const node::Overrides& overrides, async::Clock& clock)
      : settings_(settings), overrides_(overrides), clock_(clock) {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // Waits wire::kHelloAnswerLimit for the answer, counted from the moment the hello was
  // written. Never closes the connection: on failure the caller decides.
  boost::asio::awaitable<Result<Session>> open(quic::Connection connection, wire::Intent intent) const;

private:
  const node::CurrentSettings& settings_;
  const node::Overrides& overrides_;
  async::Clock& clock_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
Sessions& sessions(const node::Node& node);

// The peer's address with IPv4-mapped IPv6 folded to IPv4.
AddrPort remote_of(const quic::Connection& connection);
// The same address as the QUIC layer takes it.
quic::SocketAddress to_quic(const AddrPort& address);

}  // namespace marn::session
