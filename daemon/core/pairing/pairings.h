#pragma once
// The node's running pairings: the pairing window, the pairings in their final steps with
// their answer channels, the dial and join tasks, the offered pairing code, the devices being
// paired and the pairings that re-pair a known device. Touched only on the node's event loop,
// so without a lock; what runs in one call (no wait) is seen by no one half done.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/async/clock.h"
#include "daemon/async/notify.h"
#include "daemon/async/one_shot.h"
#include "daemon/async/task.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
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

// What taking an open window yields.
struct PairingWindowGrant {
  bool by_invitation = false;      // opened together with an invitation
  std::optional<DeviceId> repair;  // a re-pairing through the window expects this device
  bool guest = false;              // opened for a guest session
};

// How many of each the node holds.
struct PairingsGlance {
  bool window = false;  // stored, whether or not it ran out
  std::size_t waiting = 0;
  std::size_t tasks = 0;
  std::size_t repairs = 0;
  std::size_t forming = 0;
};

class Pairings {
public:
  Pairings() = default;
  Pairings(const Pairings&) = delete;
  Pairings& operator=(const Pairings&) = delete;

  PairingsGlance glance() const;

  // The window. Opening replaces an earlier one with its re-pairing device.
  void open_window(async::MonoTime deadline, bool by_invitation, std::optional<DeviceId> repair);
  // Closes the window in every case; what it was opened for when it was still open at `now`.
  // The grant's guest mark is the guest table's to fill in.
  std::optional<PairingWindowGrant> take_window(async::MonoTime now);
  // Closes the window and forgets its re-pairing device.
  void close_window();
  // Whole seconds left at `now`; none when closed or run out.
  std::optional<std::uint64_t> window_secs_left(async::MonoTime now) const;

  // Pairings in their final steps, by pairing id.
  void add_slot(std::string pairing_id, PairingSlot slot);
  void remove_slot(const std::string& pairing_id);
  void mark_shown(const std::string& pairing_id);
  std::size_t waiting() const;
  Result<void> approve(std::string_view pairing_id, bool approve);
  Result<void> confirm(std::string_view pairing_id, bool matches);
  // None when no pairing in its final steps has the id.
  std::optional<Result<void>> cancel_slot(std::string_view pairing_id);

  // Dial and join tasks, by pairing id. The task is entered before it can run, so that its
  // own forget_task finds it entered.
  void start_task(std::string pairing_id, PairingRole role, EntryPath entry,
                  const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);
  // False when a cancel took it first.
  bool forget_task(const std::string& pairing_id);
  std::optional<PairTask> take_task(const std::string& pairing_id);
  // Takes every task that entered by `entry`, in pairing id order.
  std::vector<std::pair<std::string, PairTask>> take_tasks(EntryPath entry);
  // The task's handle while it is entered; an invalid handle otherwise.
  async::TaskHandle task(const std::string& pairing_id) const;

  // The offered code. Starting replaces whatever code was entered; the task is entered before
  // it can run, so that it finds itself entered.
  void start_code(std::string pairing_id, const boost::asio::any_io_executor& executor,
                  boost::asio::awaitable<void> body);
  // False when the code was withdrawn or replaced meanwhile.
  bool set_offer(const std::string& pairing_id, CodeOffer offer);
  // Whether the pairing still held the code; it holds none afterwards.
  bool clear_code(const std::string& pairing_id);
  // The active code, or only the one of pairing `only` when it is given.
  std::optional<ActiveCode> take_code(std::optional<std::string_view> only);
  // The active code's pairing id and offer.
  std::optional<std::pair<std::string, std::optional<CodeOffer>>> code() const;

  // Re-pairings: the paired device that the pairing replaces.
  void mark_repair(std::string pairing_id, const DeviceId& old_id);
  std::optional<DeviceId> take_repair(const std::string& pairing_id);

  // Devices with pairings in their final steps, counted; the end of each wakes the waiters.
  void begin_forming(const DeviceId& id);
  void end_forming(const DeviceId& id);
  bool is_forming(const DeviceId& id) const;
  // Waits while a pairing with the device is being formed, then gives `condition`. No
  // wake-up is lost between the checks. The caller bounds the wait.
  boost::asio::awaitable<bool> after_forming(DeviceId id, std::function<bool()> condition) const;
  // While a device has pairings in their final steps, the pair secret of the lowest order key
  // is the one kept, so that both devices keep the same one: true when this secret is that one
  // so far, and so is to be saved.
  bool keeps_secret(const DeviceId& id, const std::array<std::uint8_t, 32>& order_key);

private:
  std::optional<async::MonoTime> window_;
  std::optional<DeviceId> window_for_;  // the device a re-pairing through the window expects
  bool window_invite_ = false;          // the window was opened by an invitation

  std::map<std::string, PairingSlot> slots_;
  std::map<std::string, PairTask> tasks_;
  std::optional<ActiveCode> active_code_;
  std::map<std::string, DeviceId> repairs_;

  std::map<DeviceId, std::uint32_t> forming_;
  // While a device has pairings in their final steps: the order key of the pair secret that
  // the last finished of them kept. Two devices that pair each other at once finish the two
  // pairings in either order on either side; both keep the secret of the lower key, not the
  // last one.
  std::map<DeviceId, std::array<std::uint8_t, 32>> kept_secret_;
  async::Notify forming_done_;
};

// The node's, owned by its pairing (pairing.h).
Pairings& pairings(const node::Node& node);

}  // namespace marn::pairing
