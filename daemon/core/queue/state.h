#pragma once
// The node's queue block: the stored queue, the jobs behind their lock, the loop's wake-up
// and the stop mark. Lock order: `jobs_mu`, then one job's lock, then one of its records or
// its pins.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/notify.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/queue/store.h"

namespace marn::queue {

// Where the queue's tasks run and where their blocking file work goes.
struct Runtime {
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool* blocking = nullptr;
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

  async::Notify wake;
  std::atomic<bool> stopping{false};
};

}  // namespace marn::queue
