#include "daemon/async/task.h"

#include "daemon/async/notify.h"
#include "daemon/async/one_shot.h"
#include "tests/async/io_threads.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Marks {
  std::atomic<bool> started{false};
  std::atomic<bool> after_wait{false};
};

asio::awaitable<void> wait_forever(std::shared_ptr<Marks> marks, Notify gate) {
  marks->started = true;
  co_await gate.wait();
  marks->after_wait = true;
}

TEST(Task, AbortStopsAParkedTask) {
  test::IoThreads io;
  auto marks = std::make_shared<Marks>();
  Notify gate;
  TaskHandle task = spawn_task(io.executor(), wait_forever(marks, gate));
  ASSERT_TRUE(test::eventually([&] { return marks->started.load(); }));
  task.abort();
  EXPECT_EQ(io.run(task.join()), TaskEnd::aborted);
  gate.notify_one();  // too late to matter
  EXPECT_FALSE(marks->after_wait.load());
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(task.failure(), "");
}

// An abort that arrives while the task runs takes effect at its next wait: the code up to
// that wait runs, nothing after it does, even when that wait would complete at once.
TEST(Task, AbortWhileRunningStopsAtTheNextWait) {
  test::IoThreads io;
  OneShot<TaskHandle> self;
  std::atomic<int> progress{0};
  TaskHandle task =
      spawn_task(io.executor(), [](OneShot<TaskHandle> me, std::atomic<int>& step) -> asio::awaitable<void> {
        auto handle = co_await me.wait();
        handle->abort();
        step = 1;  // still runs: no wait since the abort
        Notify ready;
        ready.notify_one();
        co_await ready.wait();  // ready at once, yet the task stops here
        step = 2;
      }(self, progress));
  self.set(task);
  EXPECT_EQ(io.run(task.join()), TaskEnd::aborted);
  EXPECT_EQ(progress.load(), 1);
}

TEST(Task, EndsAreReported) {
  test::IoThreads io;
  TaskHandle done = spawn_task(io.executor(), []() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(io.run(done.join()), TaskEnd::completed);
  done.abort();  // after the end: no effect
  EXPECT_EQ(io.run(done.join()), TaskEnd::completed);

  TaskHandle failed = spawn_task(io.executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("disk on fire");
    co_return;
  }());
  EXPECT_EQ(io.run(failed.join()), TaskEnd::failed);
  EXPECT_EQ(failed.failure(), "disk on fire");
}

// A group reports each failure once as it happens, and its join waits for every task,
// those spawned while it waits included.
TEST(TaskGroup, ReportsFailuresAndJoinsEveryTask) {
  test::IoThreads io;
  std::mutex mu;
  std::vector<std::string> reports;
  TaskGroup group([&](const std::string& failure) {
    std::lock_guard lock(mu);
    reports.push_back(failure);
  });
  group.spawn(io.executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("disk on fire");
    co_return;
  }());
  group.spawn(io.executor(), []() -> asio::awaitable<void> { co_return; }());
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mu);
    return !reports.empty();
  }));

  Notify first;
  Notify second;
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_done{false};
  group.spawn(io.executor(), [](Notify gate, std::atomic<bool>& done) -> asio::awaitable<void> {
    co_await gate.wait();
    done = true;
  }(first, first_done));
  auto joined = asio::co_spawn(io.io(), group.join_all(), asio::use_future);
  // Spawned while the join waits on the first.
  group.spawn(io.executor(), [](Notify gate, std::atomic<bool>& done) -> asio::awaitable<void> {
    co_await gate.wait();
    done = true;
  }(second, second_done));
  first.notify_one();
  ASSERT_TRUE(test::eventually([&] { return first_done.load(); }));
  EXPECT_NE(joined.wait_for(0s), std::future_status::ready) << "the join left before the second task ended";
  second.notify_one();
  joined.get();
  EXPECT_TRUE(second_done.load());
  std::lock_guard lock(mu);
  EXPECT_EQ(reports, std::vector<std::string>{"disk on fire"});
}

TEST(Task, ManyJoinersOnManyThreads) {
  test::IoThreads io(4);
  Notify gate;
  TaskHandle task = spawn_task(io.executor(), [](Notify g) -> asio::awaitable<void> { co_await g.wait(); }(gate));
  std::vector<std::future<TaskEnd>> joins;
  for (int i = 0; i < 8; ++i) joins.push_back(asio::co_spawn(io.io(), task.join(), asio::use_future));
  gate.notify_one();
  for (auto& j : joins) EXPECT_EQ(j.get(), TaskEnd::completed);
}

// The body runs on one strand: its `||`-free steps never overlap even on four threads.
TEST(Task, BodyRunsOnItsOwnStrand) {
  test::IoThreads io(4);
  std::vector<TaskHandle> tasks;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    tasks.push_back(spawn_task(io.executor(), [](std::atomic<int>& bad) -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      for (int i = 0; i < 50; ++i) {
        co_await asio::post(ex, asio::use_awaitable);
        auto strand = ex.target<asio::strand<asio::any_io_executor>>();
        if (!strand || !strand->running_in_this_thread()) ++bad;
      }
    }(wrong)));
  for (auto& t : tasks) EXPECT_EQ(io.run(t.join()), TaskEnd::completed);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace marn::async
