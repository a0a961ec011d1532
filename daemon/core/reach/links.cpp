#include "daemon/core/reach/links.h"

#include "daemon/core/node/core.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/session/session.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

void emit_connect(const node::Node& node, const DeviceId& id, records::ConnectState state,
                  std::optional<records::PathKind> path) {
  node.emit(records::Event(records::ConnectUpdate{id, state, path, std::nullopt, std::nullopt}));
}

boost::asio::awaitable<void> watch_link(node::Node node, DeviceId id, quic::Connection connection,
                                        std::uint64_t serial) {
  co_await connection.closed();
  if (reach::reach(node).release_link(id, serial)) emit_connect(node, id, records::ConnectState::disconnected, std::nullopt);
}

}  // namespace

void hold_link(const node::Node& node, const DeviceId& id, quic::Connection connection, records::PathKind path) {
  trust::trust(node).note_connected(id, session::remote_of(connection));
  Reach& reach = reach::reach(node);
  const std::uint64_t serial = reach.hold_link(id, connection, path);
  trust::trust(node).emit_devices();
  reach.steps().kick(node, id);
  emit_connect(node, id, records::ConnectState::connected, path);
  own_task(node,
           async::spawn_task(node.core().endpoint.executor(), watch_link(node, id, std::move(connection), serial)));
}

void drop_link(const node::Node& node, const DeviceId& id) { reach::reach(node).drop_link(id); }

std::optional<records::PathKind> link_path(const node::Node& node, const DeviceId& id) {
  return reach::reach(node).link_path(id);
}

std::optional<quic::Connection> link_connection(const node::Node& node, const DeviceId& id) {
  return reach::reach(node).link_connection(id);
}

std::vector<std::pair<DeviceId, records::PathKind>> connections(const node::Node& node) {
  return reach::reach(node).connections();
}

void own_task(const node::Node& node, async::TaskHandle task) {
  reach::reach(node).own_task(std::move(task));
}

boost::asio::awaitable<void> join_tasks(node::Node node) {
  const std::vector<async::TaskHandle> tasks = reach::reach(node).take_tasks();
  for (const async::TaskHandle& task : tasks) task.abort();
  for (const async::TaskHandle& task : tasks) co_await task.join();
}

}  // namespace marn::reach
