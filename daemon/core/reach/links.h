#pragma once
// The held links to paired devices: at most one open QUIC connection per device, watched
// until it closes. While a link is open the device counts as connected and its path is known.
#include <optional>
#include <utility>
#include <vector>

#include "daemon/async/task.h"
#include "daemon/core/node/node.h"
#include "daemon/quic/connection.h"

namespace marn::reach {

// Remembers the answering address, enters the link (closing an older one of the device with
// code 0 "replaced"), wakes the device's waiters and queue, emits "connected" and starts the
// watcher that emits "disconnected" when this link closes while still held.
void hold_link(const node::Node& node, const DeviceId& id, quic::Connection connection, records::PathKind path);
// Closes and forgets the device's held link, if any, with code 3; no event follows.
void drop_link(const node::Node& node, const DeviceId& id);
// The path kind of the link held for the device while its connection is open.
std::optional<records::PathKind> link_path(const node::Node& node, const DeviceId& id);
// The connection of that link while it is open, for a session of its own on it.
std::optional<quic::Connection> link_connection(const node::Node& node, const DeviceId& id);
// The open links, ascending by device id.
std::vector<std::pair<DeviceId, records::PathKind>> connections(const node::Node& node);

// Keeps `task` until shut-down, which ends and joins it.
void own_task(const node::Node& node, async::TaskHandle task);
// The shut-down of reach: every owned task is aborted and joined.
boost::asio::awaitable<void> join_tasks(node::Node node);

}  // namespace marn::reach
