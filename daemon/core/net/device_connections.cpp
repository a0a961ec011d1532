/*
 * Ties a device's counted place to an object's lifetime: taking it raises the count, destruction
 * lowers it.
 */
#include "daemon/core/net/device_connections.h"

#include "daemon/core/net/connection_counts.h"
#include "daemon/core/node/core.h"

namespace marn::net {

std::optional<DeviceConnection> DeviceConnection::take(const node::Node& node, const DeviceId& id) {
  if (!net::connection_counts(node).take_place(id, kMaxDeviceConnections)) return std::nullopt;
  return DeviceConnection(node, id);
}

DeviceConnection::DeviceConnection(DeviceConnection&& other) noexcept
    : node_(std::move(other.node_)), id_(other.id_) {
  // A moved-from optional stays engaged; without the reset both destructors would give back the
  // same place.
  other.node_.reset();
}

DeviceConnection::~DeviceConnection() {
  if (!node_) return;
  net::connection_counts(*node_).give_back_place(id_);
}

}  // namespace marn::net
