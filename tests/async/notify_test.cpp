#include "daemon/async/notify.h"

#include "daemon/async/clock.h"
#include "daemon/async/race.h"
#include "tests/async/io_threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// True when `wait` is still pending once the manual clock passes a one-second deadline.
bool still_waiting(test::IoThreads& io, asio::awaitable<void> wait) {
  ManualClock clock;
  StopSignal stop;
  auto future = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<std::size_t> {
        auto r = co_await race(clock, stop, clock.deadline_after(1s), std::move(wait));
        co_return r.index();
      },
      asio::use_future);
  EXPECT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(1s);
  return future.get() == 1;
}

TEST(Notify, NotifyOneWithoutWaiterIsRememberedOnce) {
  test::IoThreads io;
  Notify n;
  n.notify_one();
  n.notify_one();
  io.run([&]() -> asio::awaitable<void> { co_await n.wait(); }());
  EXPECT_TRUE(still_waiting(io, n.wait()));
}

TEST(Notify, NotifyAllStoresNoPermit) {
  test::IoThreads io;
  Notify n;
  n.notify_all();
  EXPECT_TRUE(still_waiting(io, n.wait()));
}

TEST(Notify, TicketTakenBeforeNotifyAllSeesIt) {
  test::IoThreads io;
  Notify n;
  auto ticket = n.listen();
  n.notify_all();
  io.run(n.wait(ticket));
  // A ticket taken after the notify does not.
  EXPECT_TRUE(still_waiting(io, n.wait(n.listen())));
}

TEST(Notify, NotifyAllWakesEveryWaiter) {
  test::IoThreads io;
  Notify n;
  std::atomic<int> woken{0};
  constexpr int kWaiters = 16;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kWaiters; ++i)
    done.push_back(asio::co_spawn(
        io.io(),
        [&]() -> asio::awaitable<void> {
          co_await n.wait();
          ++woken;
        },
        asio::use_future));
  // Keep notifying until all have registered and woken; no permit may leak past them.
  ASSERT_TRUE(test::eventually([&] {
    n.notify_all();
    return woken.load() == kWaiters;
  }));
  for (auto& f : done) f.get();
}

// The check-then-wait pattern across threads must never miss the flag being raised between
// the check and the wait. Each round a producer on another thread raises the flag once.
TEST(Notify, CheckThenWaitNeverLosesAWakeUp) {
  test::IoThreads io(4);
  for (int round = 0; round < 300; ++round) {
    Notify n;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto waiter = asio::co_spawn(
        io.io(),
        [n, flag]() -> asio::awaitable<void> {
          for (;;) {
            auto ticket = n.listen();
            if (flag->load()) co_return;
            co_await n.wait(ticket);
          }
        },
        asio::use_future);
    // By value: the notifier may still be inside notify_all when the waiter is done.
    asio::post(io.io(), [n, flag] {
      flag->store(true);
      n.notify_all();
    });
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready) << "round " << round;
  }
}

TEST(Notify, WorkerLoopSeesEveryBurst) {
  test::IoThreads io(4);
  Notify kick;
  std::atomic<int> produced{0};
  std::atomic<int> seen{0};
  constexpr int kItems = 2000;
  auto worker = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<void> {
        while (seen.load() < kItems) {
          co_await kick.wait();
          seen.store(produced.load());
        }
      },
      asio::use_future);
  for (int i = 0; i < kItems; ++i)
    asio::post(io.io(), [&produced, kick] {
      ++produced;
      kick.notify_one();
    });
  ASSERT_EQ(worker.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(seen.load(), kItems);
}

}  // namespace
}  // namespace marn::async
