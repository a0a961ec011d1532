#pragma once
// The accept loop: every incoming attempt is judged before any handshake work (the QUIC
// layer answers unvalidated addresses with a Retry first, which counts nothing), and every
// accepted connection is served in a task of its own and closed with a code that tells the
// peer the outcome.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/async/task.h"
#include "daemon/core/net/serve.h"
#include "daemon/core/net/connection_counts.h"
#include "daemon/core/node/node.h"
#include "daemon/quic/connection.h"

namespace marn::net {

// The endpoint's admission check, made before the node exists: until `attach`, and after the
// node is gone, every attempt is refused. The check runs on the endpoint's loop, so `attach`
// is made there too (or before the loop runs).
class AdmitGate {
public:
  AdmitGate();
  std::function<bool(const quic::SocketAddress&)> callback() const;
  void attach(const node::Node& node) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// Takes a token from the accept limiter for the attempt's IP and counts the attempt.
bool admit(const node::Node& node, const quic::SocketAddress& remote);

// A copy of the counters of incoming attempts.
Incoming incoming_counts(const node::Node& node);

// Runs until the endpoint closes.
async::TaskHandle start_accept_loop(const node::Node& node);

// Serves one connection whose handshake completed, then closes it.
boost::asio::awaitable<void> handle_connection(node::Node node, quic::Connection connection);
// Closes a served connection with its outcome: code 0 after success; else the failure is
// told on the session's stream while `slot` holds it, and its close code ends the connection.
boost::asio::awaitable<void> close_served(node::Node node, quic::Connection connection, StreamSlot& slot,
                                          const Result<void>& served);
// A link this node dialed carries the device's transfer sessions as one it accepted does:
// starts the task that serves them until the link closes.
void serve_dialed_link(const node::Node& node, const DeviceId& id, const quic::Connection& connection);

// The close code of a connection whose serving failed with `code`.
std::uint32_t serve_close_code(ErrorCode code);

}  // namespace marn::net
