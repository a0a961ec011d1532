// Waits that lose a race to a deadline: what they would have taken stays for the next call.
#include "daemon/async/race.h"
#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

constexpr int kItems = 5;

// `wait()` raced against a deadline already reached, which completes in the race's first
// round as a stream or bytes ready at once do; either may win. What the race gave, else
// what the next plain call gives: nothing taken by the loser may be missing.
template <class F>
auto raced_then_plain(async::ManualClock& clock, F wait)
    -> asio::awaitable<std::optional<typename decltype(wait())::value_type>> {
  auto raced = co_await async::race(clock, async::StopSignal{}, clock.now(), wait());
  if (raced.index() == 2) co_return std::move(std::get<2>(raced));
  co_return co_await within(wait(), std::chrono::seconds(2));
}

TEST(AbandonedWaits, AcceptThatLosesARaceLeavesTheStreamQueued) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    async::ManualClock clock;
    auto l = co_await link(io, fast_config());
    CO_ASSERT_TRUE(l.has_value());
    std::vector<Stream> opened;
    for (int i = 0; i < kItems; ++i) {
      auto out = co_await l->peer.open_uni();
      CO_ASSERT_TRUE(out.ok());
      const std::uint8_t number[1] = {static_cast<std::uint8_t>(i)};
      CO_ASSERT_TRUE((co_await out.value().write_all(number)).ok());
      CO_ASSERT_TRUE(out.value().finish().ok());
      opened.push_back(out.value());
    }
    co_await sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < kItems; ++i) {
      auto in = co_await raced_then_plain(clock, [&] { return l->local.accept_uni(); });
      CO_ASSERT_TRUE(in.has_value() && in->ok());
      std::uint8_t number[1];
      auto got = co_await within(in->value().read_exact(number), std::chrono::seconds(2));
      CO_ASSERT_TRUE(got.has_value() && got->ok());
      EXPECT_EQ(number[0], i);
    }
    co_await shut(l->client, l->server);
  });
}

TEST(AbandonedWaits, ReadThatLosesARaceLeavesTheBytesBuffered) {
  for (bool chunk : {false, true}) {
    SCOPED_TRACE(chunk ? "read_chunk" : "read_some");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      async::ManualClock clock;
      auto l = co_await link(io, fast_config());
      CO_ASSERT_TRUE(l.has_value());
      auto out = co_await l->peer.open_uni();
      CO_ASSERT_TRUE(out.ok());
      Stream in;
      for (int i = 0; i < kItems; ++i) {
        const std::uint8_t byte[1] = {static_cast<std::uint8_t>(i)};
        CO_ASSERT_TRUE((co_await out.value().write_all(byte)).ok());
        if (i == 0) {
          auto accepted = co_await within(l->local.accept_uni(), std::chrono::seconds(2));
          CO_ASSERT_TRUE(accepted.has_value() && accepted->ok());
          in = accepted->value();
        }
        co_await sleep_for(std::chrono::milliseconds(100));
        std::vector<std::uint8_t> got;
        if (chunk) {
          auto r = co_await raced_then_plain(clock, [&] { return in.read_chunk(); });
          CO_ASSERT_TRUE(r.has_value() && r->ok());
          got = r->value();
        } else {
          std::uint8_t buf[16];
          auto r = co_await raced_then_plain(clock, [&] { return in.read_some(buf); });
          CO_ASSERT_TRUE(r.has_value() && r->ok());
          got.assign(buf, buf + r->value());
        }
        EXPECT_EQ(got, std::vector<std::uint8_t>{byte[0]});
      }
      co_await shut(l->client, l->server);
    });
  }
}

}  // namespace
}  // namespace marn::quic::test
