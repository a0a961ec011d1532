#pragma once
// The node's pairing block: the pairing window, the running pairings with their answer
// channels, the offered pairing code, the devices being paired and the pairings that re-pair
// a known device. Each map
// has its own mutex; none is held with another or across a wait.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "daemon/async/notify.h"
#include "daemon/async/one_shot.h"
#include "daemon/async/task.h"
#include "daemon/core/common/ids.h"
#include "daemon/core/identity/entry_path.h"
#include "daemon/core/records/events.h"

namespace marn::node {
class Node;
}

namespace marn::pairing {

using identity::EntryPath;
using records::PairingRole;

// The local user's answers to one pairing in its final steps. Each sender is taken when
// used, so each answer is given once; the pairing task keeps the other copies and waits.
struct PairingSlot {
  std::optional<async::OneShot<bool>> approve;
  std::optional<async::OneShot<bool>> confirm;
  std::optional<async::OneShot<std::monostate>> cancel;
  bool shown = false;  // the verification code has been emitted
};

// The pairing code this device offers, once the service has created it.
struct CodeOffer {
  std::string code;
  std::string link;
  std::chrono::milliseconds lifetime{0};
  std::chrono::steady_clock::time_point known_at;  // on the node's clock
};

// The one pairing code this device offers at a time.
struct ActiveCode {
  std::string pairing_id;
  std::optional<CodeOffer> offer;
  async::TaskHandle task;
};

// A dial or code pairing not yet in its final steps.
struct PairTask {
  async::TaskHandle task;
  PairingRole role = PairingRole::joiner;
  EntryPath entry = EntryPath::lan;
};

// What a finished pairing asks of the send queue, which sits above pairing; every node is
// built with all three.
struct PairingLinks {
  // Work waiting for the device need not wait out the back-off its absence built up.
  std::function<void(const node::Node&, const DeviceId&)> paired;
  // A re-paired device's waiting work moves to its new key, under the name it now has.
  std::function<void(const node::Node&, const DeviceId& old_id, const DeviceId& new_id, const std::string& name)>
      replaced;
  // A pairing entered or left its final steps: the count of pairings waiting for the user
  // changed.
  std::function<void(const node::Node&)> slots_changed;
};

struct PairingState {
  explicit PairingState(PairingLinks given) : links(std::move(given)) {}

  const PairingLinks links;

  // Lock order: window_mu, then window_for_mu.
  mutable std::mutex window_mu;
  std::optional<std::chrono::steady_clock::time_point> window;
  mutable std::mutex window_for_mu;
  std::optional<DeviceId> window_for;      // the device a re-pairing through the window expects
  std::atomic<bool> window_invite{false};  // the window was opened by an invitation

  // Keyed by pairing id.
  mutable std::mutex slots_mu;
  std::map<std::string, PairingSlot> slots;
  mutable std::mutex tasks_mu;
  std::map<std::string, PairTask> tasks;
  mutable std::mutex code_mu;
  std::optional<ActiveCode> active_code;
  mutable std::mutex repairs_mu;
  std::map<std::string, DeviceId> repairs;  // the paired device that the pairing replaces

  // Pairings in their final steps per device; forming_done wakes whoever waits for one to end.
  // Lock order: forming_mu, then the pair secrets' mutex, which a finishing pairing takes
  // inside it so that the choice of kept_secret and the saving happen in one order.
  mutable std::mutex forming_mu;
  std::map<DeviceId, std::uint32_t> forming;
  // While a device has pairings in their final steps: the order key of the pair secret that
  // the last finished of them kept. Two devices that pair each other at once finish the two
  // pairings in either order on either side; both keep the secret of the lower key, not the
  // last one.
  std::map<DeviceId, std::array<std::uint8_t, 32>> kept_secret;
  async::Notify forming_done;
};

}  // namespace marn::pairing
