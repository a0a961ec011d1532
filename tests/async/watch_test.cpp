#include "daemon/async/watch.h"

#include "daemon/async/clock.h"
#include "daemon/async/race.h"
#include "tests/async/io_threads.h"

#include <gtest/gtest.h>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Watch, SetWakesEveryChangeWaiter) {
  test::IoThreads io;
  Watch<int> w(0);
  const auto seen = w.current().version;
  std::vector<std::future<Watch<int>::Snapshot>> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(asio::co_spawn(io.io(), w.changed(seen), asio::use_future));
  w.set(7);
  for (auto& f : waits) {
    auto snap = f.get();
    EXPECT_EQ(snap.value, 7);
    EXPECT_GT(snap.version, seen);
    EXPECT_FALSE(snap.closed);
  }
  // A stale version returns at once.
  EXPECT_EQ(io.run(w.changed(seen)).value, 7);
}

TEST(Watch, WaitForSkipsValuesThatDoNotMatch) {
  test::IoThreads io;
  Watch<int> w(0);
  auto waiter = asio::co_spawn(io.io(), w.wait_for([](int v) { return v >= 3; }), asio::use_future);
  // Set in order from one thread: sets posted to several io threads may land in any order and
  // leave a value below 3 as the last one.
  for (int v = 1; v <= 5; ++v) w.set(v);
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_GE(*got, 3);
}

TEST(Watch, ClosedWatchCountsAsRaised) {
  test::IoThreads io;
  StopSignal stop;
  EXPECT_FALSE(stop.raised());
  auto waiter = asio::co_spawn(io.io(), stop.wait_raised(), asio::use_future);
  auto pred_waiter = asio::co_spawn(io.io(), stop.wait_for([](bool b) { return b; }), asio::use_future);
  stop.close();
  waiter.get();
  EXPECT_TRUE(stop.raised());
  EXPECT_FALSE(stop.get());
  // The value never became true: a predicate wait ends empty.
  EXPECT_EQ(pred_waiter.get(), std::nullopt);
  io.run(stop.wait_raised());  // at once once closed
}

TEST(Watch, RaiseFromAnotherThreadEndsWait) {
  test::IoThreads io;
  for (int round = 0; round < 200; ++round) {
    StopSignal stop;
    auto waiter = asio::co_spawn(io.io(), stop.wait_raised(), asio::use_future);
    asio::post(io.io(), [stop]() mutable { stop.raise(); });
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  }
}

// A wait that loses a race is withdrawn; later changes reach only live waiters.
TEST(Watch, CancelledWaitIsWithdrawn) {
  test::IoThreads io;
  ManualClock clock;
  StopSignal never;
  Watch<int> w(0);
  auto r = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<std::size_t> {
        auto res = co_await race(clock, never, clock.deadline_after(10min), w.changed(w.current().version));
        co_return res.index();
      },
      asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(10min);
  EXPECT_EQ(r.get(), 1u);
  w.set(1);
  EXPECT_EQ(io.run(w.wait_for([](int v) { return v == 1; })), 1);
}

}  // namespace
}  // namespace marn::async
