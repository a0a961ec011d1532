#pragma once
// The node's counts of its connections: the incoming attempts (diagnostics reads them) and
// the connections each device has open. The endpoint's admission check, the connections it
// serves and the control requests all run on the node's event loop, so no lock guards them.
#include <cstdint>
#include <map>
#include <optional>

#include "daemon/common/ids.h"

namespace marn::node {
class Node;
}  // namespace marn::node

namespace marn::net {

struct Incoming {
  std::uint64_t attempts = 0;            // passed the limiter
  std::uint64_t authenticated = 0;       // handshake completed
  std::uint64_t trusted = 0;             // the peer was paired when identified
  std::optional<std::uint64_t> last_at;  // Unix seconds of the last attempt that passed
  std::uint64_t refused = 0;             // refused by the limiter
  bool operator==(const Incoming&) const = default;
};

class ConnectionCounts {
public:
  Incoming incoming() const;
  // An attempt that passed the limiter at `now` (Unix seconds), or one it refused.
  void count_attempt(bool passed, std::uint64_t now);
  void count_authenticated();
  void count_trusted();

  // One more connection of the device being served; false, counting nothing, when it has
  // `most` already.
  bool take_place(const DeviceId& id, std::uint32_t most);
  void give_back_place(const DeviceId& id);
  std::uint32_t open_places(const DeviceId& id) const;

private:
  Incoming incoming_;
  // A device without any connection has no entry.
  std::map<DeviceId, std::uint32_t> open_by_device_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
ConnectionCounts& connection_counts(const node::Node& node);

}  // namespace marn::net
