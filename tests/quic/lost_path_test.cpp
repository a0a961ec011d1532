// A path that vanishes for good in the middle of a send: loss recovery keeps probing into
// nothing, yet both ends give up within the idle time-out and the writer is not left hanging.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <memory>

#include "daemon/async/one_shot.h"
#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

TEST(LostPath, BothEndsTimeOutAndThePendingWriteFails) {
  using std::chrono::milliseconds;
  auto transport = small_windows();
  // Past what one handshake step takes on a busy two-core machine under a sanitizer: at 600 ms
  // the receiver now and then idled out during the handshake, before the path was cut.
  transport.idle_timeout = milliseconds(1500);
  // Well under the idle time-out: a sender stalled on flow control while the receiver is
  // still being set up would otherwise look idle before the path is cut.
  transport.keep_alive = milliseconds(300);
  // A side's idle timer restarts with the first packet it sends for acknowledgement after
  // the last it received, for the receiver perhaps a keep-alive: up to idle + keep-alive after
  // the cut, not a second time-out.
  const auto bound = 2 * transport.idle_timeout;
  constexpr std::size_t kSent = 8 * 1024 * 1024;
  // Well past the stream and connection windows, so that the window updates flow both ways.
  constexpr std::size_t kReadBeforeCut = 1024 * 1024;

  for (bool client_sends : {true, false}) {
    SCOPED_TRACE(client_sends ? "the client sends" : "the server sends");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto gone = std::make_shared<std::atomic<bool>>(false);
      auto config = config_with(transport);
      config.drop = [gone](bool, std::span<const std::uint8_t>) { return gone->load(); };
      auto l = co_await link(io, config);
      CO_ASSERT_TRUE(l.has_value());
      auto& sender = client_sends ? l->peer : l->local;
      auto& receiver = client_sends ? l->local : l->peer;

      auto out = co_await sender.open_uni();
      CO_ASSERT_TRUE(out.ok());
      async::OneShot<Result<void, StreamError>> written;
      asio::co_spawn(
          io,
          [stream = out.value(), written]() mutable -> asio::awaitable<void> {
            written.set(co_await stream.write_all(std::vector<std::uint8_t>(kSent, 0x3c)));
          },
          asio::detached);

      auto in = co_await within(receiver.accept_uni(), std::chrono::seconds(3));
      CO_ASSERT_TRUE(in.has_value() && in->ok());
      std::vector<std::uint8_t> buffer(64 * 1024);
      std::size_t received = 0;
      while (received < kReadBeforeCut) {
        auto n = co_await within(in->value().read_some(buffer), std::chrono::seconds(3));
        CO_ASSERT_TRUE(n.has_value() && n->ok() && n->value() > 0);
        received += n->value();
      }
      CO_ASSERT_TRUE(!written.is_set());

      gone->store(true);
      const auto cut = std::chrono::steady_clock::now();
      auto sender_end = co_await within(sender.closed(), bound);
      auto receiver_end = co_await within(receiver.closed(), bound);
      const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - cut);
      CO_ASSERT_TRUE(sender_end.has_value());
      CO_ASSERT_TRUE(receiver_end.has_value());
      EXPECT_EQ(sender_end->kind, CloseKind::idle_timeout) << sender_end->description();
      EXPECT_EQ(receiver_end->kind, CloseKind::idle_timeout) << receiver_end->description();
      EXPECT_LE(took, bound);

      auto write_end = co_await within(written.wait(), milliseconds(500));
      CO_ASSERT_TRUE(write_end.has_value() && write_end->has_value());
      const auto& result = **write_end;
      CO_ASSERT_TRUE(!result.ok());
      EXPECT_EQ(result.error().kind, StreamErrorKind::connection);
      EXPECT_EQ(result.error().connection.kind, CloseKind::idle_timeout);
      co_await shut(l->client, l->server);
    });
  }
}

}  // namespace
}  // namespace marn::quic::test
