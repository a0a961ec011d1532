#include "daemon/core/net/device_connections.h"

#include "daemon/core/node/inner.h"

namespace marn::net {

std::optional<DeviceConnection> DeviceConnection::take(const node::Node& node, const DeviceId& id) {
  if (!node.inner().net.take_place(id, kMaxDeviceConnections)) return std::nullopt;
  return DeviceConnection(node, id);
}

DeviceConnection::DeviceConnection(DeviceConnection&& other) noexcept
    : node_(std::move(other.node_)), id_(other.id_) {
  other.node_.reset();
}

DeviceConnection::~DeviceConnection() {
  if (!node_) return;
  node_->inner().net.give_back_place(id_);
}

}  // namespace marn::net
