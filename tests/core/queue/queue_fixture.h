#pragma once
// A node in the test's process with its stored queue open and two paired devices: "One"
// (named "One's own name" here) and "Two". The queue's tasks run on the node's event loop, one
// thread as in the daemon, and its blocking work on the node's pool; the test reaches the
// queue's state on that loop (`on_loop`), as the daemon runs a request. Time moves only when the
// test advances the clock.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/async/run_on.h"
#include "daemon/core/node/core.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/queue/job_queue.h"
#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::queue {

class QueueFixture : public ::testing::Test {
protected:
  QueueFixture() {
    EXPECT_TRUE(queue(node()).open());
    identity::TrustedList& trust = node().core().trust();
    trust.add(test::id_of(1), "One", "linux", {test::addr(1)}, 10);
    trust.add(test::id_of(2), "Two", "linux", {test::addr(2)}, 10);
    EXPECT_TRUE(trust.rename(test::id_of(1), "One's own name"));
  }
  ~QueueFixture() override {
    // Tasks still running hold the node, and a task asleep on the manual clock is held by the
    // node's clock: stop the queue and wake every sleeper so each one ends before the fixture.
    async::run_on(io_->executor(), [&] { queue(node()).stop(); });
    for (int round = 0; round < 20; ++round) {
      clock().advance(std::chrono::hours(24 * 365));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The node's tasks keep their strands on the io threads' context: let them go first.
    io_->run(node().core().tasks().join_all());
    fixture_.pool().join();
    // The io threads may still be posting to the pool: join them before the pool goes.
    io_.reset();
  }

  const node::Node& node() const { return fixture_.node(); }
  async::ManualClock& clock() const { return *clock_; }
  const test::Sandbox& box() const { return fixture_.box(); }
  std::filesystem::path data_dir() const { return fixture_.data_dir(); }
  // `work` on the node's event loop, waited for here.
  template <class F>
  auto on_loop(F work) {
    return async::run_on(io_->executor(), std::move(work));
  }
  // A transfer's record read, and changed, on the loop: the records have no lock of their own.
  records::TransferInfo info_of(const transfer::CtlPtr& ctl) {
    return on_loop([&] { return ctl->snapshot(); });
  }
  template <class F>
  void change_info(const transfer::CtlPtr& ctl, F change) {
    on_loop([&] { ctl->with_info(change); });
  }
  // Taken as the daemon's forwarder takes them: a "queue_changed" reads the queue and lets the
  // next change announce itself again.
  std::vector<records::Event> take_events() {
    std::vector<records::Event> events = fixture_.take_events();
    for (records::Event& e : events) {
      if (e.name() == "queue_changed") {
        e = records::Event(records::QueueChanged{on_loop([&] { return queue(node()).take_changed(); })});
      }
    }
    return events;
  }

  // A job's saves are taken at the loop's next turn and written on the blocking pool: waits, a
  // few seconds at most, until the file of every job holds the job as it is in memory. The
  // files are read only once the pool has written every save taken before the jobs were read:
  // a file may match the job early, from a write of a form the job had before, while a write
  // of a form it had in between is still to come.
  void wait_for_saves() {
    const JobQueue& q = queue::job_queue(node());
    for (int i = 0; i < 500; ++i) {
      // The saves still to take were asked for before this turn, and are taken before it.
      const std::vector<StoredJob> jobs = on_loop([&] {
        std::vector<StoredJob> out;
        for (const std::shared_ptr<Job>& job : q.jobs()) out.push_back(stored(*job));
        return out;
      });
      if (!fixture_.finish_pool_work()) break;
      auto saved = q.store().load_all();
      const bool caught_up = saved && saved->size() == jobs.size() &&
                             std::all_of(jobs.begin(), jobs.end(), [&](const StoredJob& now) {
                               return std::find(saved->begin(), saved->end(), now) != saved->end();
                             });
      if (caught_up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the saves on the blocking pool did not catch up";
  }
  // The first destination's state in the job's file once its save on the pool holds `state`
  // (a few seconds at most).
  std::optional<records::TransferState> saved_state(const std::string& job_id, records::TransferState state) {
    auto read = [&]() -> std::optional<records::TransferState> {
      auto saved = queue::job_queue(node()).store().load_all();
      if (!saved) return std::nullopt;
      for (const StoredJob& job : *saved) {
        if (job.job_id == job_id && !job.destinations.empty()) return job.destinations[0].state;
      }
      return std::nullopt;
    };
    for (int i = 0; i < 500 && read() != state; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read();
  }

  template <typename T>
  T run(boost::asio::awaitable<T> a) {
    return io_->run(std::move(a));
  }

private:
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  // The node's event loop: one thread, as in the daemon.
  std::unique_ptr<async::test::IoThreads> io_ = std::make_unique<async::test::IoThreads>(1);
  test::NodeFixture fixture_{std::nullopt, clock_, std::nullopt, io_->executor()};
};

}  // namespace marn::queue
