/*
 * Checks a single-assignment value shared between coroutines. Waits are spawned on io threads
 * while the test thread, or tasks posted to the pool, set or close the value, so a wait may begin
 * before or after the outcome is known. The first set or close decides that outcome for good.
 */
#include "daemon/async/one_shot.h"

#include "tests/async/io_threads.h"

#include <gtest/gtest.h>

#include <string>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(OneShot, EveryWaiterGetsTheFirstValue) {
  test::IoThreads io;
  OneShot<std::string> shot;
  std::vector<std::future<std::optional<std::string>>> early;
  for (int i = 0; i < 8; ++i) early.push_back(asio::co_spawn(io.io(), shot.wait(), asio::use_future));
  EXPECT_TRUE(shot.set("first"));
  EXPECT_FALSE(shot.set("second"));
  shot.close();  // no effect once set
  for (auto& f : early) EXPECT_EQ(f.get(), "first");
  EXPECT_EQ(io.run(shot.wait()), "first");
  EXPECT_EQ(shot.peek(), "first");
}

TEST(OneShot, CloseWithoutValueEndsWaitsEmpty) {
  test::IoThreads io;
  OneShot<int> shot;
  auto early = asio::co_spawn(io.io(), shot.wait(), asio::use_future);
  shot.close();
  EXPECT_EQ(early.get(), std::nullopt);
  EXPECT_FALSE(shot.set(1));
  EXPECT_EQ(io.run(shot.wait()), std::nullopt);
  EXPECT_FALSE(shot.is_set());
}

TEST(OneShot, ConcurrentSettersOneWins) {
  test::IoThreads io(4);
  for (int round = 0; round < 100; ++round) {
    OneShot<int> shot;
    std::atomic<int> wins{0};
    std::atomic<int> calls{0};
    auto waiter = asio::co_spawn(io.io(), shot.wait(), asio::use_future);
    for (int i = 0; i < 4; ++i)
      asio::post(io.io(), [&, i] {
        wins += shot.set(i) ? 1 : 0;
        ++calls;
      });
    auto got = waiter.get();
    ASSERT_TRUE(got.has_value());
    // The posted lambdas hold references to shot, wins and calls, which live for this round only.
    // The waiter can return after the winning set while other setters are still queued, so the
    // round waits for calls to reach 4.
    ASSERT_TRUE(test::eventually([&] { return calls.load() == 4; }));
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(shot.peek(), got);
  }
}

}  // namespace
}  // namespace marn::async
