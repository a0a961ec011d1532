/*
 * Covers the two channels: Channel, whose send returns at once, and BoundedChannel, whose send is
 * awaited and parks while the buffer is full. The tests follow items from senders to receivers and
 * check that none is lost, repeated or reordered within one producer, and that closing ends waits
 * but keeps what is buffered. Cancellation is tested by racing a parked operation against a
 * ManualClock deadline, then looking at what the channel still holds. The tests with many
 * producers stop by counting items, since nothing closes the channel there.
 */
#include "daemon/async/channel.h"

#include "daemon/async/clock.h"
#include "daemon/async/race.h"
#include "tests/async/io_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace marn::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The items are unique_ptrs, so this also shows that the channel can carry a type that can only be
// moved.
TEST(Channel, CloseKeepsBufferedItems) {
  test::IoThreads io;
  Channel<std::unique_ptr<int>> ch;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ch.send(std::make_unique<int>(i)));
  ch.close();
  EXPECT_FALSE(ch.send(std::make_unique<int>(99)));
  io.run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto item = co_await ch.receive();
      EXPECT_TRUE(item && *item && **item == i);
    }
    // Asked twice because the end is lasting: once drained, a closed channel answers nullopt to
    // each further receive instead of parking it.
    EXPECT_EQ(co_await ch.receive(), std::nullopt);
    EXPECT_EQ(co_await ch.receive(), std::nullopt);
  }());
}

TEST(Channel, CloseEndsParkedReceivers) {
  test::IoThreads io;
  Channel<int> ch;
  std::vector<std::future<std::optional<int>>> receivers;
  for (int i = 0; i < 4; ++i) receivers.push_back(asio::co_spawn(io.io(), ch.receive(), asio::use_future));
  // Some receivers may not have parked yet when this runs. Both cases must give nullopt: a parked
  // one is woken, and a late one finds the channel closed and empty.
  ch.close();
  for (auto& r : receivers) EXPECT_EQ(r.get(), std::nullopt);
}

// Several producers on several threads: every item arrives once, each producer's in order.
TEST(Channel, ManyProducersKeepTheirOrder) {
  test::IoThreads io(4);
  Channel<std::pair<int, int>> ch;
  constexpr int kProducers = 4;
  constexpr int kItems = 1000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&ch, p] {
      // These are plain threads outside the io_context, so send is called here without a
      // coroutine.
      for (int i = 0; i < kItems; ++i) ch.send({p, i});
    });
  auto received = io.run([&]() -> asio::awaitable<std::map<int, std::vector<int>>> {
    std::map<int, std::vector<int>> got;
    for (int n = 0; n < kProducers * kItems; ++n) {
      auto item = co_await ch.receive();
      // An early end would leave the counts below short, so the test fails there rather than
      // dereferencing an empty optional.
      if (!item) break;
      // Items are grouped by producer because the order between producers is arbitrary; only the
      // order within each one can be checked.
      got[item->first].push_back(item->second);
    }
    co_return got;
  }());
  for (auto& t : producers) t.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kProducers));
  for (auto& [producer, items] : received) {
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems)) << producer;
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(items[i], i);
  }
  // All 4000 items have been taken, so anything left here would be a duplicate.
  EXPECT_EQ(ch.try_receive(), std::nullopt);
}

// A parked receive that loses a race leaves no trace: the next item goes to the next
// receiver instead of vanishing.
TEST(Channel, CancelledReceiveDoesNotSwallowLaterItems) {
  test::IoThreads io;
  ManualClock clock;
  StopSignal stop;
  Channel<int> ch;
  auto r = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<std::size_t> {
        auto res = co_await race(clock, stop, clock.deadline_after(1h), ch.receive());
        co_return res.index();
      },
      asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(1h);
  ASSERT_EQ(r.get(), 1u);
  // Had the cancelled receive stayed registered, it would take this 5 and the try_receive below
  // would come back empty.
  ch.send(5);
  EXPECT_EQ(ch.try_receive(), 5);
}

TEST(BoundedChannel, SenderWaitsForRoom) {
  test::IoThreads io;
  BoundedChannel<int> ch(2);
  std::atomic<int> sent{0};
  auto producer = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) {
          EXPECT_TRUE(co_await ch.send(i));
          ++sent;
        }
      },
      asio::use_future);
  // With a capacity of 2, the sends of 0 and 1 finish and raise the counter to 2, while the send
  // of 2 has to wait.
  ASSERT_TRUE(test::eventually([&] { return sent.load() == 2; }));
  // Full: the third send stays parked until a receive makes room.
  EXPECT_EQ(ch.size(), 2u);
  EXPECT_EQ(sent.load(), 2);
  io.run([&]() -> asio::awaitable<void> {
    // Each receive frees a slot for the parked producer, so five items pass through two slots in
    // the order they were sent.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(co_await ch.receive(), i);
  }());
  producer.get();
  EXPECT_EQ(sent.load(), 5);
}

TEST(BoundedChannel, BlockedSendTimesOutAndIsWithdrawn) {
  test::IoThreads io;
  ManualClock clock;
  StopSignal stop;
  BoundedChannel<int> ch(1);
  // Fills the only slot, so the send raced below cannot complete.
  io.run([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await ch.send(1)); }());
  auto r = asio::co_spawn(
      io.io(),
      [&]() -> asio::awaitable<std::size_t> {
        auto res = co_await race(clock, stop, clock.deadline_after(30s), ch.send(2));
        co_return res.index();
      },
      asio::use_future);
  // The deadline has to be registered before the clock moves; if it were computed after the
  // advance, it would lie another 30s ahead and never be reached.
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(30s);
  EXPECT_EQ(r.get(), 1u);
  // Taking the 1 frees the slot, which is when a send still parked would slip its 2 in.
  EXPECT_EQ(ch.try_receive(), 1);
  EXPECT_EQ(ch.try_receive(), std::nullopt);  // the withdrawn item never arrives
}

TEST(BoundedChannel, CloseFailsBlockedSendersAndKeepsBuffer) {
  test::IoThreads io;
  BoundedChannel<int> ch(1);
  io.run([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await ch.send(1)); }());
  // The slot is taken, so this send cannot succeed before the close. Whether it has parked by then
  // or starts afterwards, it must return false.
  auto blocked = asio::co_spawn(io.io(), ch.send(2), asio::use_future);
  ch.close();
  EXPECT_FALSE(blocked.get());
  io.run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await ch.receive(), 1);
    EXPECT_EQ(co_await ch.receive(), std::nullopt);
    EXPECT_FALSE(co_await ch.send(3));
  }());
}

TEST(BoundedChannel, ManyProducersUnderBackpressure) {
  test::IoThreads io(4);
  BoundedChannel<int> ch(3);
  constexpr int kProducers = 6;
  constexpr int kItems = 300;
  std::vector<std::future<void>> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.push_back(asio::co_spawn(
        io.io(),
        [ch, p]() -> asio::awaitable<void> {
          // Each value is unique across producers: with 300 items each, producer 2 sends 600 to
          // 899. Together the six cover 0 to 1799 without gaps.
          for (int i = 0; i < kItems; ++i) EXPECT_TRUE(co_await ch.send(p * kItems + i));
        },
        asio::use_future));
  auto seen = io.run([&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    for (int n = 0; n < kProducers * kItems; ++n) {
      // Checked while producers are still pushing, so a moment in which the buffer holds more than
      // 3 items can show up.
      EXPECT_LE(ch.size(), ch.capacity());
      auto item = co_await ch.receive();
      if (!item) break;
      got.push_back(*item);
    }
    co_return got;
  }());
  for (auto& p : producers) p.get();
  // Arrival order between producers is arbitrary. Once sorted, seen[i] == i for each index rules
  // out both lost and repeated items.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kItems));
  for (int i = 0; i < kProducers * kItems; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
}  // namespace marn::async
