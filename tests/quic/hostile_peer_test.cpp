// A second endpoint that misbehaves after a completed handshake: streams opened
// and reset in a loop, a stream it never reads, handles dropped unread, and
// attempts abandoned after the Retry.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <memory>

#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

asio::awaitable<std::size_t> read_all(Stream s) {
  std::vector<std::uint8_t> buf(64 * 1024);
  std::size_t total = 0;
  for (;;) {
    auto r = co_await s.read_some(buf);
    if (!r || r.value() == 0) co_return total;
    total += r.value();
  }
}

TEST(HostilePeer, StreamsOpenedAndResetInALoopStayWithinTheLimits) {
  struct Case {
    bool bidi;
    bool with_data;  // a byte first, or RESET_STREAM as the stream's first frame
    std::size_t limit;
  };
  for (auto c : {Case{false, true, 16}, Case{false, false, 16}, Case{true, true, 4}, Case{true, false, 4}}) {
    SCOPED_TRACE(std::string(c.bidi ? "bidirectional" : "unidirectional") + (c.with_data ? ", data first" : ""));
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto l = co_await link(io, fast_config());
      CO_ASSERT_TRUE(l.has_value());
      auto& hostile = l->peer;
      auto& victim = l->local;
      auto open = [&] { return open_stream(hostile, c.bidi); };
      auto accept = [&] { return accept_stream(victim, c.bidi); };
      auto open_and_reset = [&]() -> asio::awaitable<bool> {
        auto s = co_await within(open(), std::chrono::milliseconds(300));
        if (!s || !s->ok()) co_return false;
        if (c.with_data) {
          std::uint8_t one[1] = {1};
          (void)co_await s->value().write_all(one);
          co_await sleep_for(std::chrono::milliseconds(5));
        }
        s->value().reset(1);
        co_return true;
      };
      // Nobody accepts here: every stream that carried data keeps its place; one
      // reset before it carried anything is not even queued.
      std::size_t opened = 0;
      while (opened < 200 && co_await open_and_reset()) ++opened;
      if (!c.with_data) {
        EXPECT_EQ(opened, 200u);
        auto queued = co_await within(accept(), std::chrono::milliseconds(300));
        EXPECT_FALSE(queued.has_value());
        co_await shut(l->client, l->server);
        co_return;
      }
      EXPECT_EQ(opened, c.limit);
      // Each stream the application takes gives one place back.
      for (int round = 0; round < 3; ++round) {
        auto in = co_await within(accept(), std::chrono::seconds(2));
        CO_ASSERT_TRUE(in.has_value() && in->ok());
        if (c.bidi) in->value().reset(0);
        EXPECT_TRUE(co_await open_and_reset());
        EXPECT_FALSE(co_await open_and_reset());
      }
      co_await shut(l->client, l->server);
    });
  }
}

TEST(HostilePeer, AGapHeldOpenBehindResetStreamsIsNotWaitedForever) {
  run(
      [&](asio::io_context& io) -> asio::awaitable<void> {
        auto l = co_await link(io, fast_config());
        CO_ASSERT_TRUE(l.has_value());
        auto& hostile = l->peer;
        auto& victim = l->local;
        // The first stream is opened but sends nothing; the next hundreds are reset before
        // they carry anything, so each is remembered as gone until the gap closes.
        auto gap = co_await hostile.open_uni();
        CO_ASSERT_TRUE(gap.ok());
        for (int i = 0; i < 300; ++i) {
          auto s = co_await within(hostile.open_uni(), std::chrono::seconds(2));
          CO_ASSERT_TRUE(s.has_value() && s->ok());
          s->value().reset(1);
        }
        const std::uint8_t one[1] = {1};
        auto last = co_await hostile.open_uni();
        CO_ASSERT_TRUE(last.ok());
        CO_ASSERT_TRUE((co_await last.value().write_all(one)).ok());
        auto in = co_await within(victim.accept_uni(), std::chrono::seconds(3));
        CO_ASSERT_TRUE(in.has_value() && in->ok());
        EXPECT_EQ(in->value().id(), last.value().id());
        // The stream of the gap is still handed out when it finally carries something.
        CO_ASSERT_TRUE((co_await gap.value().write_all(one)).ok());
        auto late = co_await within(victim.accept_uni(), std::chrono::seconds(3));
        CO_ASSERT_TRUE(late.has_value() && late->ok());
        EXPECT_EQ(late->value().id(), gap.value().id());
        co_await shut(l->client, l->server);
      },
      std::chrono::seconds(60));
}

TEST(HostilePeer, AStreamThePeerDoesNotReadLeavesTheOthersFree) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto l = co_await link(io, config_with(small_windows()));
    CO_ASSERT_TRUE(l.has_value());
    auto& sender = l->peer;
    auto& receiver = l->local;
    const std::vector<std::uint8_t> hello(5, 'h');
    auto session = co_await sender.open_bidi();
    CO_ASSERT_TRUE(session.ok());
    CO_ASSERT_TRUE((co_await session.value().write_all(hello)).ok());
    auto session_in = co_await receiver.accept_bidi();
    CO_ASSERT_TRUE(session_in.ok());
    std::vector<std::uint8_t> got(5);
    CO_ASSERT_TRUE((co_await session_in.value().read_exact(got)).ok());

    // A file stream the receiver accepts but never reads, written far past every window.
    auto file = co_await sender.open_uni();
    CO_ASSERT_TRUE(file.ok());
    auto stalled_end = std::make_shared<std::optional<Result<void, StreamError>>>();
    asio::co_spawn(
        io,
        [file = file.value(), stalled_end]() mutable -> asio::awaitable<void> {
          *stalled_end = co_await file.write_all(std::vector<std::uint8_t>(2 * 1024 * 1024, 9));
        },
        asio::detached);
    auto file_in = co_await within(receiver.accept_uni(), std::chrono::seconds(2));
    CO_ASSERT_TRUE(file_in.has_value() && file_in->ok());
    co_await sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(stalled_end->has_value());

    // The session stream still carries a message each way.
    const std::vector<std::uint8_t> message(1000, 'e');
    auto wrote = co_await within(session.value().write_all(message), std::chrono::seconds(3));
    CO_ASSERT_TRUE(wrote.has_value() && wrote->ok());
    std::vector<std::uint8_t> read(message.size());
    auto arrived = co_await within(session_in.value().read_exact(read), std::chrono::seconds(3));
    CO_ASSERT_TRUE(arrived.has_value() && arrived->ok());
    EXPECT_EQ(read, message);
    auto answered = co_await within(session_in.value().write_all(message), std::chrono::seconds(3));
    CO_ASSERT_TRUE(answered.has_value() && answered->ok());
    auto back = co_await within(session.value().read_exact(read), std::chrono::seconds(3));
    CO_ASSERT_TRUE(back.has_value() && back->ok());

    // Resetting the stalled stream ends its writer and frees what it held: a write
    // larger than the send window goes through while the receiver reads.
    file.value().reset(1);
    for (int i = 0; i < 100 && !stalled_end->has_value(); ++i) co_await sleep_for(std::chrono::milliseconds(10));
    CO_ASSERT_TRUE(stalled_end->has_value());
    EXPECT_FALSE(stalled_end->value().ok());
    const std::vector<std::uint8_t> large(600 * 1024, 'l');
    using namespace asio::experimental::awaitable_operators;
    auto write_large = [&]() -> asio::awaitable<bool> {
      co_return (co_await session.value().write_all(large)).ok() && session.value().finish().ok();
    };
    auto moved = co_await within(write_large() && read_all(session_in.value()), std::chrono::seconds(5));
    CO_ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(std::get<0>(*moved));
    EXPECT_EQ(std::get<1>(*moved), large.size());
    co_await shut(l->client, l->server);
  });
}

TEST(HostilePeer, DroppedStreamHandlesGiveTheirBufferedBytesBack) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto l = co_await link(io, config_with(small_windows()));
    CO_ASSERT_TRUE(l.has_value());
    auto& sender = l->peer;
    auto& receiver = l->local;
    // Streams delivered in full and dropped unread, together more than the
    // connection's receive window.
    for (int i = 0; i < 3; ++i) {
      auto out = co_await sender.open_uni();
      CO_ASSERT_TRUE(out.ok());
      CO_ASSERT_TRUE((co_await out.value().write_all(std::vector<std::uint8_t>(60 * 1024, 3))).ok());
      CO_ASSERT_TRUE(out.value().finish().ok());
      auto in = co_await within(receiver.accept_uni(), std::chrono::seconds(2));
      CO_ASSERT_TRUE(in.has_value() && in->ok());
      auto acked = co_await within(out.value().wait_acknowledged(), std::chrono::seconds(3));
      CO_ASSERT_TRUE(acked.has_value() && acked->ok());
    }
    auto out = co_await sender.open_uni();
    CO_ASSERT_TRUE(out.ok());
    const std::vector<std::uint8_t> next(100 * 1024, 4);
    using namespace asio::experimental::awaitable_operators;
    auto write = [&]() -> asio::awaitable<bool> {
      co_return (co_await out.value().write_all(next)).ok() && out.value().finish().ok();
    };
    auto read = [&]() -> asio::awaitable<std::size_t> {
      auto in = co_await receiver.accept_uni();
      co_return in ? co_await read_all(in.value()) : 0;
    };
    auto moved = co_await within(write() && read(), std::chrono::seconds(5));
    CO_ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(std::get<1>(*moved), next.size());
    co_await shut(l->client, l->server);
  });
}

TEST(HostilePeer, AttemptsAbandonedAfterTheRetryLeaveRoomForAnotherHost) {
  auto a = make_identity();
  auto b = make_identity();
  auto c = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, fast_config());
    // Reads only Retry packets, so every attempt goes silent once the server holds it.
    auto retries = std::make_shared<std::atomic<int>>(0);
    auto silent = fast_config();
    silent.drop = [retries](bool outgoing, std::span<const std::uint8_t> d) {
      if (outgoing) return false;
      bool retry = !d.empty() && (d[0] & 0xb0) == 0xb0;
      if (retry) ++*retries;
      return !retry;
    };
    auto hostile = make_endpoint(io, b.credentials, silent, *SocketAddress::parse("127.0.0.2", 0));
    auto honest = make_endpoint(io, c.credentials, fast_config());
    constexpr int kAttempts = 100;
    for (int i = 0; i < kAttempts; ++i) {
      asio::co_spawn(
          io,
          [&hostile, target = server.local_address()]() -> asio::awaitable<void> {
            (void)co_await hostile.dial(target);
          },
          asio::detached);
    }
    for (int i = 0; i < 200 && retries->load() < kAttempts; ++i) co_await sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(retries->load(), kAttempts);  // a slow Retry makes the first Initial go twice
    co_await sleep_for(std::chrono::milliseconds(200));

    auto pair = co_await connect(honest, server);
    EXPECT_TRUE(pair.ok()) << (pair.ok() ? "" : pair.error().description());
    co_await shut(hostile);
    co_await shut(honest, server);
  });
}

}  // namespace
}  // namespace marn::quic::test
