#include "daemon/async/race.h"

#include "daemon/async/channel.h"
#include "daemon/async/notify.h"
#include "daemon/async/one_shot.h"
#include "tests/async/io_threads.h"

#include <gtest/gtest.h>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Stop wins whenever it is raised by the time the race is decided, even against a wait that
// is ready at the same moment.
TEST(Race, StopWinsTies) {
  test::IoThreads io;
  ManualClock clock;
  struct Case {
    const char* name;
    bool stop_before;  // raised before the race starts
    bool ready;        // the wait is ready before the race starts
    std::size_t expected;
  };
  const Case cases[] = {
      {"stop and ready", true, true, 0},
      {"stop only", true, false, 0},
      {"ready only", false, true, 2},
  };
  for (const auto& c : cases) {
    StopSignal stop;
    OneShot<int> value;
    if (c.stop_before) stop.raise();
    if (c.ready) value.set(4);
    auto r = io.run(race(clock, stop, std::nullopt, value.wait()));
    EXPECT_EQ(r.index(), c.expected) << c.name;
    if (r.index() == 2) {
      EXPECT_EQ(std::get<2>(r), 4) << c.name;
    }
  }
}

// Raised in the same step that readies the wait: still Stopped.
TEST(Race, StopRaisedWithTheWaitStillWins) {
  test::IoThreads io(4);
  ManualClock clock;
  for (int round = 0; round < 50; ++round) {
    StopSignal stop;
    Notify ready;
    auto r = asio::co_spawn(io.io(), race(clock, stop, std::nullopt, ready.wait()), asio::use_future);
    asio::post(io.io(), [stop, ready]() mutable {
      stop.raise();
      ready.notify_one();
    });
    EXPECT_EQ(r.get().index(), 0u) << round;
  }
}

TEST(Race, DeadlineOfHoursOnTheManualClock) {
  test::IoThreads io;
  ManualClock clock;
  StopSignal stop;
  Channel<int> ch;
  auto r = asio::co_spawn(io.io(), race(clock, stop, clock.deadline_after(2h), ch.receive()), asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(2h - 1s);
  EXPECT_EQ(r.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_EQ(r.get().index(), 1u);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(Race, FirstReadyWaitWinsAndCarriesItsValue) {
  test::IoThreads io;
  ManualClock clock;
  StopSignal stop;
  Channel<std::string> texts;
  Notify never;
  auto r = asio::co_spawn(io.io(), race(clock, stop, clock.deadline_after(1min), never.wait(), texts.receive()),
                          asio::use_future);
  texts.send("hello");
  auto result = r.get();
  ASSERT_EQ(result.index(), 3u);
  EXPECT_EQ(std::get<3>(result), std::optional<std::string>("hello"));
  // The losers were withdrawn: no sleeper left, the notify keeps its next permit.
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(Race, StopRaisedLaterEndsTheRace) {
  test::IoThreads io;
  ManualClock clock;
  StopSignal stop;
  Notify never;
  auto r = asio::co_spawn(io.io(), race(clock, stop, std::nullopt, never.wait()), asio::use_future);
  stop.close();  // a closed stop signal counts as raised
  EXPECT_EQ(r.get().index(), 0u);
}

// A race lost while the losing branch is inside races of its own: the cancellation that
// reaches an inner race must not outlive it (it once landed in a freed frame).
TEST(Race, CancelledWhileABranchRunsRacesOfItsOwn) {
  test::IoThreads io(4);
  ManualClock clock;
  const auto inner_races = [&clock]() -> asio::awaitable<void> {
    for (int i = 0; i < 10'000; ++i) {
      auto step = []() -> asio::awaitable<int> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return 1;
      };
      (void)co_await race(clock, StopSignal{}, std::nullopt, step());
    }
  };
  for (int round = 0; round < 200; ++round) {
    Notify other;
    auto r = asio::co_spawn(io.io(), race(clock, StopSignal{}, std::nullopt, inner_races(), other.wait()),
                            asio::use_future);
    for (int spin = 0; spin < round % 50; ++spin) std::this_thread::yield();
    other.notify_one();
    EXPECT_EQ(r.get().index(), 3u) << round;
  }
}

}  // namespace
}  // namespace marn::async
