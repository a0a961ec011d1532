#pragma once
// The cap on the connections one paired device or guest has open towards this node at once:
// each holds its streams' buffers, and without a cap a device that was once paired could
// hold as much of the node's memory as it opens connections.
#include <cstdint>
#include <optional>

#include "daemon/common/ids.h"
#include "daemon/core/node/node.h"

namespace marn::net {

// More than an honest device ever has open at once: its held link, a transfer per queued
// job and text, connection tests, and the earlier connections still closing.
inline constexpr std::uint32_t kMaxDeviceConnections = 16;

// One of a device's places, given back when it is destroyed.
class DeviceConnection {
public:
  // A place for `id`, or none when the device has all of them.
  static std::optional<DeviceConnection> take(const node::Node& node, const DeviceId& id);
  DeviceConnection(DeviceConnection&& other) noexcept;
  DeviceConnection& operator=(DeviceConnection&&) = delete;
  ~DeviceConnection();

private:
  DeviceConnection(const node::Node& node, const DeviceId& id) : node_(node), id_(id) {}
  std::optional<node::Node> node_;
  DeviceId id_;
};

}  // namespace marn::net
