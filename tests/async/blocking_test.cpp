#include "daemon/async/blocking.h"

#include "daemon/async/clock.h"
#include "daemon/async/race.h"
#include "daemon/async/run_on.h"
#include "daemon/async/task.h"
#include "tests/async/io_threads.h"

#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <numeric>
#include <stdexcept>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Seen {
  bool work_on_pool = false;
  bool resumed_on_strand = false;
  bool resumed_off_pool = false;
  int value = 0;
};

TEST(Blocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
  test::IoThreads io(4);
  asio::thread_pool pool(2);
  auto strand = asio::make_strand(io.executor());
  auto seen = asio::co_spawn(
                  strand,
                  [&]() -> asio::awaitable<Seen> {
                    Seen s;
                    for (int i = 0; i < 20; ++i) {
                      s.value += co_await run_blocking(pool, [&pool, &s] {
                        s.work_on_pool = pool.get_executor().running_in_this_thread();
                        return 1;
                      });
                      s.resumed_on_strand = strand.running_in_this_thread();
                      s.resumed_off_pool = !pool.get_executor().running_in_this_thread();
                      if (!s.work_on_pool || !s.resumed_on_strand || !s.resumed_off_pool) break;
                    }
                    co_return s;
                  },
                  asio::use_future)
                  .get();
  EXPECT_TRUE(seen.work_on_pool);
  EXPECT_TRUE(seen.resumed_on_strand);
  EXPECT_TRUE(seen.resumed_off_pool);
  EXPECT_EQ(seen.value, 20);
  pool.join();
}

TEST(Blocking, ExceptionsAndVoidWork) {
  test::IoThreads io;
  asio::thread_pool pool(1);
  std::atomic<bool> ran{false};
  io.run(run_blocking(pool, [&] { ran = true; }));
  EXPECT_TRUE(ran.load());
  auto failed = io.run([&]() -> asio::awaitable<std::string> {
    try {
      co_await run_blocking(pool, []() -> int { throw std::runtime_error("no such file"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "";
  }());
  EXPECT_EQ(failed, "no such file");
  pool.join();
}

// A deadline does not wait for stuck blocking work: the race ends at once and the work's
// result is dropped when it finally returns.
TEST(Blocking, CancelledWaitDoesNotWaitForTheWork) {
  test::IoThreads io;
  asio::thread_pool pool(1);
  ManualClock clock;
  StopSignal stop;
  std::latch release(1);
  auto r = asio::co_spawn(io.io(),
                          race(clock, stop, clock.deadline_after(1min),
                               run_blocking(pool,
                                            [&release] {
                                              release.wait();
                                              return 7;
                                            })),
                          asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(1min);
  EXPECT_EQ(r.get().index(), 1u);
  release.count_down();
  pool.join();
}

TEST(Blocking, AbortedTaskStopsAtTheBridge) {
  test::IoThreads io;
  asio::thread_pool pool(1);
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> after{false};
  TaskHandle task =
      spawn_task(io.executor(),
                 [](asio::thread_pool& p, std::latch& s, std::latch& r, std::atomic<bool>& a) -> asio::awaitable<void> {
                   co_await run_blocking(p, [&s, &r] {
                     s.count_down();
                     r.wait();
                   });
                   a = true;
                 }(pool, started, release, after));
  started.wait();
  task.abort();
  EXPECT_EQ(io.run(task.join()), TaskEnd::aborted);
  release.count_down();
  pool.join();
  EXPECT_FALSE(after.load());
}

// The control thread's hand-off: each call runs on the strand, in the order given, and its
// answer or exception comes back to the caller.
TEST(RunOn, RunsOnTheExecutorInOrderAndReturnsTheAnswer) {
  test::IoThreads io(4);
  auto strand = asio::make_strand(io.executor());
  std::vector<int> ran;  // touched only on the strand
  for (int i = 0; i < 50; ++i) {
    const bool on_strand = run_on(strand, [&, i] {
      ran.push_back(i);
      return strand.running_in_this_thread();
    });
    ASSERT_TRUE(on_strand);
  }
  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(run_on(strand, [&] { return ran; }), expected);
  EXPECT_THROW(run_on(strand, []() -> int { throw std::runtime_error("refused"); }), std::runtime_error);
  run_on(strand, [&] { ran.clear(); });
  EXPECT_TRUE(run_on(strand, [&] { return ran.empty(); }));
}

// A coroutine handed over leaves the loop free while it waits for the pool: the loop serves the
// next hand-off meanwhile, which is what lets the pool's work end here. Were the wait to hold
// the loop, the work would give up after its bound and the answer would say so.
TEST(RunOn, ACoroutineWaitingForThePoolLeavesTheLoopFree) {
  test::IoThreads io(1);
  asio::thread_pool pool(1);
  auto strand = asio::make_strand(io.executor());
  std::latch started(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto answer = std::async(std::launch::async, [&] {
    return run_on(strand, [&]() -> asio::awaitable<bool> {
      co_return co_await run_blocking(pool, [&started, released] {
        started.count_down();
        return released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      });
    });
  });
  started.wait();
  run_on(strand, [&] { release.set_value(); });
  EXPECT_TRUE(answer.get());
}

}  // namespace
}  // namespace marn::async
