#pragma once
// The node's pairing block: the pairing window and what it was opened for, and the pairings
// being formed.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "daemon/async/notify.h"

#include "daemon/core/common/ids.h"

namespace marn::pairing {

struct PairingState {
  // Lock order: window_mu, then window_for_mu.
  mutable std::mutex window_mu;
  std::optional<std::chrono::steady_clock::time_point> window;
  mutable std::mutex window_for_mu;
  std::optional<DeviceId> window_for;      // the device a re-pairing through the window expects
  std::atomic<bool> window_invite{false};  // the window was opened by an invitation
  // Pairings being formed per device; forming_done wakes every waiter when one stops.
  mutable std::mutex forming_mu;
  std::map<DeviceId, std::size_t> forming;
  async::Notify forming_done;
};

}  // namespace marn::pairing
