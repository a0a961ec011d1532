/*
 * Checks the queueing, exclusion, cancellation and ownership rules of AsyncMutex with coroutines
 * run on several threads. Where order matters, a test takes the mutex first with try_lock, lets
 * coroutines queue behind it, and polls waiting() until the queue has the expected length before
 * it goes on. A guard gives the mutex up through unlock(), by being destroyed or by being assigned
 * over, and the next waiter then gets it. Time in the cancellation test comes from a ManualClock,
 * so the deadline passes only when the test advances it.
 */
#include "daemon/async/async_mutex.h"

#include "daemon/async/clock.h"
#include "daemon/async/race.h"
#include "tests/async/io_threads.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersAcquireInArrivalOrder) {
  test::IoThreads io(4);
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;  // written only by the lock holder
  std::vector<std::future<void>> waiters;
  constexpr int kWaiters = 12;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(asio::co_spawn(
        io.io(),
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await m.lock();
          order.push_back(i);
          auto ex = co_await asio::this_coro::executor;
          // Suspends with the guard still held, so the other threads get a chance to run a waiter
          // too early if the mutex let one in.
          co_await asio::post(ex, asio::use_awaitable);
        },
        asio::use_future));
    // Each waiter must be queued before the next is spawned. Otherwise the four threads could
    // reach lock() in any order, and arrival order would not match i.
    ASSERT_TRUE(test::eventually([&] { return m.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // A newcomer while others queue must not overtake them.
  EXPECT_FALSE(m.try_lock());
  // This one release starts the whole chain: each coroutine drops its guard as it ends, which lets
  // the next one in.
  held->unlock();
  for (auto& w : waiters) w.get();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(m.is_locked());
}

// Non-atomic read-modify-write across a suspension, on four threads: the mutex alone keeps
// it exact (and ThreadSanitizer quiet).
TEST(AsyncMutex, ExcludesAcrossWaitsUnderContention) {
  test::IoThreads io(4);
  AsyncMutex m;
  long counter = 0;
  constexpr int kTasks = 8;
  constexpr int kRounds = 200;
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < kTasks; ++t)
    tasks.push_back(asio::co_spawn(
        io.io(),
        [&]() -> asio::awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto guard = co_await m.lock();
            // The value is read before the suspension and written back after it. If two tasks were
            // inside at once, both could read 5 and both write 6, losing an increment, and the
            // total would fall short of 8 * 200 = 1600.
            const long seen = counter;
            auto ex = co_await asio::this_coro::executor;
            co_await asio::post(ex, asio::use_awaitable);
            counter = seen + 1;
          }
        },
        asio::use_future));
  for (auto& t : tasks) t.get();
  EXPECT_EQ(counter, kTasks * kRounds);
}

// A queued lock that loses a race leaves the queue; the mutex then passes to the next one.
TEST(AsyncMutex, CancelledLockLeavesTheQueue) {
  test::IoThreads io;
  ManualClock clock;
  StopSignal stop;
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  auto timed = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<std::size_t> {
        auto r = co_await race(clock, stop, clock.deadline_after(5min), m.lock());
        co_return r.index();
      },
      asio::use_future);
  // Both the deadline and the queue entry must exist before time moves, or the lock would not be
  // cancelled while it waits.
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1 && m.waiting() == 1; }));
  auto patient = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<bool> {
        auto guard = co_await m.lock();
        co_return guard.owns_lock();
      },
      asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return m.waiting() == 2; }));
  clock.advance(5min);
  // Index 1 is the deadline's outcome in the race; the lock cannot win because the test still
  // holds the mutex.
  EXPECT_EQ(timed.get(), 1u);
  EXPECT_EQ(m.waiting(), 1u);
  held->unlock();
  EXPECT_TRUE(patient.get());
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, GuardMovesOwnership) {
  AsyncMutex m;
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  AsyncMutex::Guard moved = std::move(*g);
  EXPECT_TRUE(moved.owns_lock());
  EXPECT_FALSE(g->owns_lock());
  // Destroys the guard that was moved from. It owns nothing any more, so the mutex must stay
  // locked.
  g.reset();
  EXPECT_TRUE(m.is_locked());
  // Assigning an empty guard releases the mutex that the target held.
  moved = AsyncMutex::Guard();
  EXPECT_FALSE(m.is_locked());
}

}  // namespace
}  // namespace marn::async
