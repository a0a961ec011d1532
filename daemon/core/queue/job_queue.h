#pragma once
// The node's queue.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/clock.h"
#include "daemon/async/notify.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/queue/store.h"

namespace marn::node {
class Node;
}  // namespace marn::node

namespace marn::queue {

class Delivery;
// Makes the connection and sending side of one attempt; tests put a double here.
using DeliveryFactory = std::function<std::unique_ptr<Delivery>()>;

// When a device's worker may start next, and how far its back-off has gone.
struct DeviceSched {
  async::MonoTime next_at{};
  std::uint64_t step = 0;  // index of the next back-off step; 0 after success or progress
  bool running = false;    // a worker for the device runs now
  bool kicked = false;     // a kick came while it ran: due at once when it ends
};

// The queue's state, owned by `Queue` (queue.h): the stored queue, the jobs, the devices'
// schedule, the cancelled transfers receivers have not been told about, the loop's wake-up and
// the stop mark. Touched only on the node's event loop.
class JobQueue {
public:
  JobQueue(std::vector<std::chrono::seconds> retry_steps, std::optional<std::chrono::seconds> fixed_interval)
      : retry_steps_(std::move(retry_steps)), fixed_interval_(fixed_interval) {}

  // Set once before the node serves anything (`open`, the queue's start); the cancelled
  // transfers are read from `forgets_file`.
  void open(QueueStore store, std::filesystem::path forgets_file);
  QueueStore store() const { return store_; }
  std::optional<std::chrono::seconds> fixed_interval() const { return fixed_interval_; }
  // Tests put a double here before the queue opens.
  void set_deliveries(DeliveryFactory deliveries) { deliveries_ = std::move(deliveries); }
  // The double's attempt side; none: the queue's own, over the network.
  std::unique_ptr<Delivery> delivery() const;

  // Oldest first; walks work on this copy.
  std::vector<std::shared_ptr<Job>> jobs() const;
  // The same list itself, for a walk that neither waits nor adds or drops a job: the loop's
  // walks copied every job kept, ended ones too, several times a send.
  const std::vector<std::shared_ptr<Job>>& each_job() const { return jobs_; }
  void set_jobs(std::vector<std::shared_ptr<Job>> jobs);
  void add_job(std::shared_ptr<Job> job);
  struct Forgotten {
    bool removed = false;                     // some destination went
    std::vector<std::shared_ptr<Job>> gone;   // the jobs left with none, out of the list
    std::vector<std::shared_ptr<Job>> kept;   // the others
  };
  // Drops the ended destinations among `transfer_ids`, and the jobs left without any.
  Forgotten forget_finished(std::span<const std::string> transfer_ids);
  // The job with a destination of this transfer id, or none.
  std::shared_ptr<Job> job_of(std::string_view transfer_id) const;

  // The device is due at once, or when its running worker ends.
  void kick(const DeviceId& id, async::MonoTime now);
  // The worker of `id` ended with `last` at `now`: its next start, after a back-off within
  // `cap` spread by `spread`. The delay before it; none when the device is gone from the
  // schedule (re-paired under a new id while the worker ran).
  std::optional<std::chrono::nanoseconds> end_worker(const DeviceId& id, Outcome last, std::chrono::nanoseconds cap,
                                                     double spread, async::MonoTime now);
  void forget_worker(const DeviceId& id);
  std::vector<DeviceId> scheduled() const;
  // No device starts later than `limit`.
  void bring_forward(async::MonoTime limit);
  struct Starts {
    std::vector<DeviceId> start;                // marked running, for their workers to start
    std::optional<async::MonoTime> next_at;     // the earliest start of a device held back
  };
  // Of the devices `due` at `now`, those whose turn came, while fewer than `limit` run.
  Starts take_due(const std::vector<DeviceId>& due, std::size_t limit, async::MonoTime now);
  // The device's worker starts outside the loop's pass.
  void mark_running(const DeviceId& id);
  DeviceSched sched(const DeviceId& id) const;
  void put_sched(const DeviceId& id, DeviceSched sched);

  // A cancelled transfer the device is to be told about; the file is rewritten.
  void add_forget(const DeviceId& id, const std::string& transfer_id);
  std::vector<std::string> forgets(const DeviceId& id) const;
  void forgets_told(const DeviceId& id, const std::vector<std::string>& told);
  std::vector<DeviceId> devices_with_forgets() const;

  // Set by the queue's start: from then on a job queued is prepared at once.
  void mark_started() { started_ = true; }
  bool started() const { return started_; }

  void wake() const { wake_.notify_one(); }
  boost::asio::awaitable<void> wait() const { return wake_.wait(); }
  void stop() {
    stopping_ = true;
    wake_.notify_one();
  }
  bool stopping() const { return stopping_; }
  // A "queue_changed" waits in the node's event channel; later changes add none, since it
  // carries the queue as it is when it is written (`take_changed`, by the forwarder, which runs
  // on the event loop's thread too). True for the first.
  bool mark_changed() { return !std::exchange(change_pending_, true); }
  void clear_changed() { change_pending_ = false; }

private:
  // Written whole; a failed write leaves the notices in memory for the next change.
  void save_forgets() const;

  QueueStore store_;
  const std::vector<std::chrono::seconds> retry_steps_;
  const std::optional<std::chrono::seconds> fixed_interval_;
  DeliveryFactory deliveries_;

  std::vector<std::shared_ptr<Job>> jobs_;  // oldest first
  // Each destination's transfer id to its job, as jobs_ holds them: a completion looked its job
  // up for the history by walking every job, ended ones too, until the user cleared them.
  std::map<std::string, std::shared_ptr<Job>, std::less<>> by_transfer_;

  std::map<DeviceId, DeviceSched> workers_;

  // Cancelled transfers each receiving device has not been told about yet, oldest first.
  std::map<DeviceId, std::vector<std::string>> forgets_;
  std::filesystem::path forgets_file_;

  async::Notify wake_;
  bool started_ = false;
  bool stopping_ = false;
  bool change_pending_ = false;
};

// The node's queue's state, for callers that still hold the node.
JobQueue& job_queue(const node::Node& node);

}  // namespace marn::queue
