#pragma once
// What the rest of the node asks of the send queue: its start and stop, the schedule's
// kicks, and the counts the device list shows.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/queue/job.h"

namespace marn::queue {

// Restores the stored jobs, prepares them and starts the loop; once.
void queue_start(const node::Node& node);
// The shut-down: the loop and the workers end; running attempts see their stop signal.
void queue_stop(const node::Node& node);

// Queued transfers of the device that have not ended ("paused" and "needs_attention" count).
std::size_t pending_transfers(const node::Node& node, const DeviceId& id);
// Makes the device due at once with its back-off reset; a running worker goes on at once
// when it ends.
void queue_kick(const node::Node& node, const DeviceId& id);
// The same for every device the schedule knows.
void queue_kick_all(const node::Node& node);
// A device re-paired with a new key: its unfinished queued transfers go to the new id under
// `name`, a waiting one without its error and its wait, and the old id's schedule goes. When
// any moved, the new device is kicked. The number moved.
std::size_t queue_retarget(const node::Node& node, const DeviceId& old_id, const DeviceId& new_id,
                           const std::string& name);
// Every device due at once, then the router mapping checked again when it is on.
void network_changed(const node::Node& node);
// No device waits longer than the (possibly shorter) check interval from now.
void settings_changed(const node::Node& node);
// Drops the ended destinations with these ids; a job left with none goes with its files.
void queue_forget_finished(const node::Node& node, std::span<const std::string> transfer_ids);

// The first waiting transfer of the device not held back, in job and destination order.
std::optional<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> next_for(const node::Node& node,
                                                                                      const DeviceId& id);
// Devices with a waiting transfer not held back, in order of first appearance.
std::vector<DeviceId> devices_with_work(const node::Node& node);
// The devices an internet look reaches for: those with waiting work, then every other paired
// device in the trust store's order.
std::vector<DeviceId> devices_for_look(const node::Node& node);
// The earliest hold still ahead over the waiting transfers.
std::optional<async::MonoTime> earliest_hold(const node::Node& node);

// What the loop keeps between its passes.
struct LoopState {
  async::MonoTime next_notices{};  // the next pass over the cancelled-transfer notices
  std::uint64_t look_slot = 0;     // Unix seconds divided by the check interval, at the last look
};
// One pass of the loop at the clock's now: expiry, notices, worker starts. The deadline
// of the next pass, if any.
std::optional<async::MonoTime> queue_pass(const node::Node& node, LoopState& state);
// Runs until the queue stops.
boost::asio::awaitable<void> queue_loop(node::Node node);
// Delivers the device's waiting transfers one after another, then sets its next start.
boost::asio::awaitable<void> device_worker(node::Node node, DeviceId id);

}  // namespace marn::queue
