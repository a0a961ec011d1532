#include "daemon/core/reach/links.h"

#include <algorithm>

#include "daemon/core/node/inner.h"
#include "daemon/core/session/session.h"
#include "daemon/core/trust/devices.h"

namespace marn::reach {
namespace {

// QUIC application close codes of a link.
constexpr std::uint64_t kCloseReplaced = 0;
constexpr std::uint64_t kCloseDropped = 3;  // the other side reads: not trusted

void emit_connect(const node::Node& node, const DeviceId& id, records::ConnectState state,
                  std::optional<records::PathKind> path) {
  node.emit(records::Event(records::ConnectUpdate{id, state, path, std::nullopt, std::nullopt}));
}

boost::asio::awaitable<void> watch_link(node::Node node, DeviceId id, quic::Connection connection,
                                        std::uint64_t serial) {
  co_await connection.closed();
  bool ours = false;
  {
    ReachState& reach = node.inner().reach;
    std::lock_guard lock(reach.links_mu);
    auto it = reach.links.find(id);
    if (it != reach.links.end() && it->second.serial == serial) {
      reach.links.erase(it);
      ours = true;
    }
  }
  if (ours) emit_connect(node, id, records::ConnectState::disconnected, std::nullopt);
}

// The device's link while its connection is open; under the links' lock.
const Link* open_link(const ReachState& reach, const DeviceId& id) {
  auto it = reach.links.find(id);
  if (it == reach.links.end() || it->second.connection.close_info()) return nullptr;
  return &it->second;
}

}  // namespace

void hold_link(const node::Node& node, const DeviceId& id, quic::Connection connection, records::PathKind path) {
  trust::note_connected(node, id, net::remote_of(connection));
  ReachState& reach = node.inner().reach;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(reach.links_mu);
    serial = ++reach.next_link;
    auto [it, fresh] = reach.links.try_emplace(id, Link{connection, path, serial});
    if (!fresh) {
      // Closed under the lock: the older link's watcher then finds the new one and is silent.
      it->second.connection.close(kCloseReplaced, "replaced");
      it->second = Link{connection, path, serial};
    }
  }
  reach.links_changed.notify_all();
  trust::emit_devices(node);
  reach.steps.kick(node, id);
  emit_connect(node, id, records::ConnectState::connected, path);
  own_task(node,
           async::spawn_task(node.inner().endpoint.executor(), watch_link(node, id, std::move(connection), serial)));
}

void drop_link(const node::Node& node, const DeviceId& id) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.links_mu);
  auto it = reach.links.find(id);
  if (it == reach.links.end()) return;
  it->second.connection.close(kCloseDropped, "");
  reach.links.erase(it);
}

std::optional<records::PathKind> link_path(const node::Node& node, const DeviceId& id) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.links_mu);
  const Link* link = open_link(reach, id);
  return link ? std::optional(link->path) : std::nullopt;
}

std::optional<quic::Connection> link_connection(const node::Node& node, const DeviceId& id) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.links_mu);
  const Link* link = open_link(reach, id);
  return link ? std::optional(link->connection) : std::nullopt;
}

std::vector<std::pair<DeviceId, records::PathKind>> connections(const node::Node& node) {
  std::vector<std::pair<DeviceId, records::PathKind>> out;
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.links_mu);
  for (const auto& [id, link] : reach.links) {
    if (!link.connection.close_info()) out.emplace_back(id, link.path);
  }
  // The map is ordered by id already.
  return out;
}

void own_task(const node::Node& node, async::TaskHandle task) {
  ReachState& reach = node.inner().reach;
  std::lock_guard lock(reach.tasks_mu);
  std::erase_if(reach.tasks, [](const async::TaskHandle& t) { return t.is_finished(); });
  reach.tasks.push_back(std::move(task));
}

boost::asio::awaitable<void> join_tasks(node::Node node) {
  std::vector<async::TaskHandle> tasks;
  {
    ReachState& reach = node.inner().reach;
    std::lock_guard lock(reach.tasks_mu);
    tasks.swap(reach.tasks);
  }
  for (const async::TaskHandle& task : tasks) task.abort();
  for (const async::TaskHandle& task : tasks) co_await task.join();
}

}  // namespace marn::reach
