#pragma once
// The node's network block: the counters of incoming connections (diagnostics reads them)
// and the connections each device has open.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "daemon/core/common/ids.h"

namespace marn::net {

struct Incoming {
  std::uint64_t attempts = 0;            // passed the limiter
  std::uint64_t authenticated = 0;       // handshake completed
  std::uint64_t trusted = 0;             // the peer was paired when identified
  std::optional<std::uint64_t> last_at;  // Unix seconds of the last attempt that passed
  std::uint64_t refused = 0;             // refused by the limiter
  bool operator==(const Incoming&) const = default;
};

struct NetState {
  mutable std::mutex incoming_mu;
  Incoming incoming;
  // Incoming connections of paired devices and guests being served, by device; a device
  // without any has no entry.
  mutable std::mutex open_mu;
  std::map<DeviceId, std::uint32_t> open_by_device;
};

}  // namespace marn::net
