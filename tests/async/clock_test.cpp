/*
 * Checks that ManualClock moves only when told to, waking sleepers whose deadline has been
 * reached, and that its wall time can be set apart from its monotonic time. One short test runs
 * SystemClock against real time.
 */
#include "daemon/async/clock.h"

#include "tests/async/io_threads.h"

#include <gtest/gtest.h>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenTheirDeadlineIsReached) {
  test::IoThreads io(4);
  ManualClock clock;
  const MonoTime start = clock.now();
  std::vector<std::future<MonoTime>> sleeps;
  // The deadlines are given out of order, so waking must depend on the deadline and not on which
  // sleep was requested first.
  for (auto d : {3h, 1h, 2h})
    sleeps.push_back(asio::co_spawn(
        io.io(),
        [&clock, d]() -> asio::awaitable<MonoTime> {
          co_await clock.sleep_for(d);
          co_return clock.now();
        },
        asio::use_future));
  // All three must be registered before time moves, since a sleep that began after an advance
  // would count from the later time.
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 3; }));
  clock.advance(90min);
  // The one-hour sleeper sees 90 minutes, not 60, because advance moves the clock in a single
  // jump.
  EXPECT_EQ(sleeps[1].get(), start + 90min);
  EXPECT_EQ(clock.sleepers(), 2u);
  // The total is now exactly 3h, so the three-hour sleeper wakes as well: reaching the deadline is
  // enough.
  clock.advance(90min);
  EXPECT_EQ(sleeps[2].get(), start + 3h);
  EXPECT_EQ(sleeps[0].get(), start + 3h);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, PastAndZeroSleepsReturnAtOnce) {
  test::IoThreads io;
  ManualClock clock;
  // Nobody advances this clock, so a sleep that registered itself would hang until run() aborts.
  io.run(clock.sleep_for(0s));
  io.run(clock.sleep_for(-5s));
  io.run(clock.sleep_until(clock.now() - 1min));
  // Adding the longest duration to the current time must stop at the maximum instead of
  // overflowing into the past.
  EXPECT_EQ(clock.deadline_after(std::chrono::nanoseconds::max()), MonoTime::max());
}

TEST(ManualClock, WallClockMovesWithAdvanceAndJumpsAlone) {
  const WallTime wall_start(std::chrono::seconds(1'800'000'000));
  ManualClock clock(wall_start);
  const MonoTime mono_start = clock.now();
  clock.advance(10s);
  EXPECT_EQ(clock.wall_now(), wall_start + 10s);
  clock.set_wall(wall_start - 1h);  // the user turns the system clock back
  EXPECT_EQ(clock.wall_now(), wall_start - 1h);
  EXPECT_EQ(clock.now(), mono_start + 10s);
  clock.advance(-1s);  // ignored: monotonic time never goes back
  EXPECT_EQ(clock.now(), mono_start + 10s);
}

TEST(SystemClock, ShortSleepCompletes) {
  test::IoThreads io;
  SystemClock clock;
  const MonoTime before = clock.now();
  io.run(clock.sleep_for(1ms));
  EXPECT_GE(clock.now(), before + 1ms);
}

}  // namespace
}  // namespace marn::async
