/*
 * Keeps running totals of incoming attempts and a per-device number of open connections, which
 * callers raise and lower in pairs.
 */
#include "daemon/core/net/connection_counts.h"

namespace marn::net {

Incoming ConnectionCounts::incoming() const { return incoming_; }

void ConnectionCounts::count_attempt(bool passed, std::uint64_t now) {
  if (passed) {
    ++incoming_.attempts;
    incoming_.last_at = now;
  } else {
    ++incoming_.refused;
  }
}

void ConnectionCounts::count_authenticated() { ++incoming_.authenticated; }

void ConnectionCounts::count_trusted() { ++incoming_.trusted; }

bool ConnectionCounts::take_place(const DeviceId& id, std::uint32_t most) {
  // A new device starts at 0. With most = 16, the sixteenth call raises 15 to 16 and the
  // seventeenth is refused.
  std::uint32_t& open = open_by_device_[id];
  if (open >= most) return false;
  ++open;
  return true;
}

void ConnectionCounts::give_back_place(const DeviceId& id) {
  auto it = open_by_device_.find(id);
  if (it != open_by_device_.end() && --it->second == 0) open_by_device_.erase(it);
}

std::uint32_t ConnectionCounts::open_places(const DeviceId& id) const {
  auto it = open_by_device_.find(id);
  return it == open_by_device_.end() ? 0 : it->second;
}

}  // namespace marn::net
