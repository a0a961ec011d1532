#pragma once
// The node's queue block: the stored queue, the jobs behind their lock, the loop's wake-up
// and the stop mark. Lock order: `jobs_mu`, then one job's lock, then one of its records or
// its pins.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/clock.h"
#include "daemon/async/notify.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/queue/store.h"

namespace marn::queue {

// Where the queue's tasks run and where their blocking file work goes.
struct Runtime {
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool* blocking = nullptr;
};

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

struct QueueState {
  // Set once before the node serves anything (`open`, the queue's start).
  QueueStore store;
  std::vector<std::chrono::seconds> retry_steps;
  std::optional<std::chrono::seconds> fixed_interval;
  std::optional<Runtime> runtime;

  // Held only to copy the list or to change it; walks work on the copy.
  mutable std::mutex jobs_mu;
  std::vector<std::shared_ptr<Job>> jobs;  // oldest first

  // The schedule's only lock; never held together with a job's lock.
  mutable std::mutex workers_mu;
  std::map<DeviceId, DeviceSched> workers;

  // Cancelled transfers each receiving device has not been told about yet, oldest first;
  // written whole to `forgets_file` with the lock held after every change.
  mutable std::mutex forgets_mu;
  std::map<DeviceId, std::vector<std::string>> forgets;
  std::filesystem::path forgets_file;

  DeliveryFactory deliveries;

  async::Notify wake;
  std::atomic<bool> stopping{false};
  // A "queue_changed" waits in the node's event channel; later changes add none, since it
  // carries the queue as it is when it is written (`take_changed`).
  std::atomic<bool> change_pending{false};
};

}  // namespace marn::queue
