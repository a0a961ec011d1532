#include "daemon/core/net/device_connections.h"

#include <mutex>

#include "daemon/core/node/inner.h"

namespace marn::net {

std::optional<DeviceConnection> DeviceConnection::take(const node::Node& node, const DeviceId& id) {
  NetState& net = node.inner().net;
  std::lock_guard lock(net.open_mu);
  std::uint32_t& open = net.open_by_device[id];
  if (open >= kMaxDeviceConnections) return std::nullopt;
  ++open;
  return DeviceConnection(node, id);
}

DeviceConnection::DeviceConnection(DeviceConnection&& other) noexcept
    : node_(std::move(other.node_)), id_(other.id_) {
  other.node_.reset();
}

DeviceConnection::~DeviceConnection() {
  if (!node_) return;
  NetState& net = node_->inner().net;
  std::lock_guard lock(net.open_mu);
  auto it = net.open_by_device.find(id_);
  if (it != net.open_by_device.end() && --it->second == 0) net.open_by_device.erase(it);
}

}  // namespace marn::net
