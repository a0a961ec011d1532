/*
 * Admits, serves and closes the node's QUIC connections. The gate's callback judges an attempt
 * through the limiter; the accept loop gives each accepted connection its own task, which serves
 * it and ends in close_served. Links the node dialed skip the hello of a new connection and the
 * counters here, but share that ending.
 */
#include "daemon/core/net/accept.h"

#include "daemon/core/net/connection_counts.h"
#include "daemon/core/net/serve.h"
#include "daemon/core/node/core.h"
#include "daemon/core/session/session.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"

namespace marn::net {
namespace {

boost::asio::awaitable<void> accept_loop(node::Node node) {
  quic::Endpoint endpoint = node.core().endpoint();
  while (std::optional<quic::Connection> connection = co_await endpoint.accept()) {
    // Spawned, not awaited, so a slow peer does not hold up the next accept.
    node.core().tasks().spawn(endpoint.executor(), handle_connection(node, std::move(*connection)));
  }
}

}  // namespace

// Shared by the gate and its callbacks, so attaching a node also reaches callbacks handed out
// earlier. The weak pointer keeps the gate from prolonging the node's life.
struct AdmitGate::State {
  std::weak_ptr<node::Block> block;
};

AdmitGate::AdmitGate() : state_(std::make_shared<State>()) {}

std::function<bool(const quic::SocketAddress&)> AdmitGate::callback() const {
  return [state = state_](const quic::SocketAddress& remote) {
    std::shared_ptr<node::Block> block = state->block.lock();
    return block && admit(node::Node(std::move(block)), remote);
  };
}

void AdmitGate::attach(const node::Node& node) const {
  state_->block = node.weak();
}

bool admit(const node::Node& node, const quic::SocketAddress& remote) {
  const quic::SocketAddress folded = remote.canonical();
  const auto address = AddrPort::from_sockaddr(folded.data(), folded.len);
  // An address that cannot be converted is refused before a token is taken or anything counted.
  if (!address) return false;
  const bool granted = node.core().accept_limit().allow(intake::IpKey::of(*address), node.clock().now());
  connection_counts(node).count_attempt(granted, async::unix_seconds(node.clock().wall_now()));
  return granted;
}

Incoming incoming_counts(const node::Node& node) {
  return net::connection_counts(node).incoming();
}

async::TaskHandle start_accept_loop(const node::Node& node) {
  return async::spawn_task(node.core().endpoint().executor(), accept_loop(node));
}

boost::asio::awaitable<void> handle_connection(node::Node node, quic::Connection connection) {
  net::connection_counts(node).count_authenticated();
  // Lives in this frame because serving fills it by reference and closing reads it afterwards.
  StreamSlot slot;
  Result<void> served = co_await serve_connection(node, connection, slot);
  co_await close_served(node, connection, slot, served);
}

boost::asio::awaitable<void> close_served(node::Node node, quic::Connection connection, StreamSlot& slot,
                                          const Result<void>& served) {
  if (served) {
    connection.close(0, "");
    co_return;
  }
  const MarnError& error = served.error();
  // The error must be sent before the close below ends the stream. It is skipped when serving left
  // the slot empty, as pairing does, or the connection is already closed.
  if (slot && !connection.close_info()) co_await peer::tell_error(node.clock(), connection, *slot, error);
  connection.close(serve_close_code(error.code), peer::close_reason(error.message));
}

namespace {

boost::asio::awaitable<void> serve_link(node::Node node, DeviceId id, quic::Connection connection) {
  StreamSlot slot;
  // Without a limit, the link may stay idle between transfers for as long as it is open.
  Result<void> served = co_await serve_further(node, connection, slot, id, std::nullopt);
  co_await close_served(node, connection, slot, served);
}

}  // namespace

void serve_dialed_link(const node::Node& node, const DeviceId& id, const quic::Connection& connection) {
  node.core().tasks().spawn(node.core().endpoint().executor(), serve_link(node, id, connection));
}

std::uint32_t serve_close_code(ErrorCode code) { return peer::close_code_for(code, /*withdraw_capability=*/false); }

}  // namespace marn::net
