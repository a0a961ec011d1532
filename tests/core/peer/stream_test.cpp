// Message frames over real loopback QUIC connections between two device identities: the
// body limit on both sides, streams that end early, what may follow a body, and how closes,
// resets and stop-sending reach the reader and the writer.
#include "daemon/core/peer/stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <string>
#include <vector>

#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/wire/frame.h"
#include "tests/core/peer/device_connection.h"
#include "tests/quic/quic_fixture.h"

namespace marn::peer {
namespace {

namespace asio = boost::asio;
using quic::test::ConnectedPair;
using quic::test::within;

// Two endpoints with fresh device identities and one connection between them; `body` gets
// the client's and the server's ends.
void over_connection(const test::DeviceConnectionBody& body) { test::over_device_connection(body); }

// The text is the part that varies: tests pass short words to tell messages apart, and msg_of_size
// uses it as padding. The code stays `declined`, so two such messages are equal when their texts
// are.
wire::Msg text_msg(std::string message) { return wire::Msg(wire::msg::Error{ErrorCode::declined, std::move(message)}); }

// An "error" message whose compact JSON is exactly `size` bytes.
wire::Msg msg_of_size(std::size_t size) {
  // Measures the JSON around the text, so that the padding can fill up the rest. The sizes are
  // unsigned: a `size` below this overhead would wrap round to a huge string instead of failing,
  // so callers must ask for at least that much.
  const auto overhead = encode_msg(text_msg(""))->size();
  // An 'x' needs no escape in JSON, so each one adds exactly one byte to the encoded body.
  return text_msg(std::string(size - overhead, 'x'));
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The length goes out as four bytes, highest first, whatever the byte order of the machine: 20
// becomes 00 00 00 14 and 1'048'577 becomes 00 10 00 01.
std::vector<std::uint8_t> prefix(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Builds the frame by hand instead of through encode_frame, so the body may be text that no
// message would encode to. The length counts the body alone, without its own four bytes.
std::vector<std::uint8_t> frame_of(std::string_view body) {
  auto out = prefix(static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Opens a unidirectional stream, writes `raw`, finishes it when asked, and returns the
// server's end.
asio::awaitable<quic::Stream> send_raw(ConnectedPair& pair, std::vector<std::uint8_t> raw, bool finish) {
  auto out = co_await pair.client.open_uni();
  EXPECT_TRUE(out.ok());
  // A plain `return`, as the ASSERT macros of gtest use, is not allowed in a coroutine. Failures
  // are therefore recorded with EXPECT and a default Stream is handed back, which callers must
  // test with valid() before they read.
  if (!out.ok()) co_return quic::Stream{};
  if (!raw.empty()) {
    auto written = co_await out.value().write_all(raw);
    EXPECT_TRUE(written.ok());
  }
  // In QUIC the peer learns of a stream only from the first frame sent on it. With an empty `raw`
  // the finish is that frame; an empty `raw` that is not finished would leave the accept below
  // waiting until its five seconds are over.
  if (finish) {
    EXPECT_TRUE(out.value().finish().ok());
  }
  // Two layers of result: the outer optional is empty when the time ran out, the inner one tells
  // whether the accept itself failed.
  auto in = co_await within(pair.server.accept_uni(), std::chrono::seconds(5));
  EXPECT_TRUE(in.has_value() && in->ok());
  if (!in || !in->ok()) co_return quic::Stream{};
  co_return in->value();
}

// The ASSERT leaves only this helper, not the calling coroutine, so a caller goes on to its next
// step after a failure here. Stream errors concern no file, hence the check that `path` is unset.
void expect_error(const Result<wire::Msg>& r, ErrorCode code, std::string_view message) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
  EXPECT_FALSE(r.error().path.has_value());
}

TEST(WireStream, LargestBodyTravelsAndOneByteMoreIsNeverSent) {
  over_connection([](asio::io_context&, ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
    const wire::Msg largest = msg_of_size(wire::kMaxFrameBody);
    const wire::Msg too_large = msg_of_size(wire::kMaxFrameBody + 1);
    const wire::Msg after = text_msg("after");
    // Spells the limit out as a number, so a change of kMaxFrameBody is noticed here, and also
    // proves that msg_of_size hits its size exactly.
    CO_ASSERT_TRUE(encode_msg(largest)->size() == 1'048'576u);
    auto out = co_await pair.client.open_uni();
    CO_ASSERT_TRUE(out.ok());
    // Awaited before the server accepts or reads anything, so the write has to complete with no
    // reader at work on the other side.
    EXPECT_TRUE((co_await write_msg(out.value(), largest)).ok());
    // The refusal is a local one, made from the encoded size: it reports `internal`, not
    // `protocol`, and leaves the stream usable for the next message.
    auto refused = co_await write_msg(out.value(), too_large);
    CO_ASSERT_TRUE(!refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::internal);
    EXPECT_EQ(refused.error().message, "control message too large");
    EXPECT_TRUE((co_await write_msg(out.value(), after)).ok());
    EXPECT_TRUE(out.value().finish().ok());

    auto in = co_await pair.server.accept_uni();
    CO_ASSERT_TRUE(in.ok());
    auto first = co_await read_msg(in.value());
    CO_ASSERT_TRUE(first.ok());
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both messages of a megabyte when
    // they differ.
    EXPECT_TRUE(*first == largest);
    // Nothing of the refused message reached the stream: the next frame is the one after it.
    auto second = co_await read_msg(in.value());
    CO_ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, after);
    // Finished at a frame boundary: the next read finds the end before any byte.
    expect_error(co_await read_msg(in.value()), ErrorCode::protocol, "the stream ended early");
  });
}

TEST(WireStream, LengthOutOfRangeIsRefusedBeforeTheBodyIsRead) {
  over_connection([](asio::io_context&, ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
    // Zero is below the smallest body, 1'048'577 is one above the largest, and the last is the
    // highest value four bytes can hold.
    for (std::uint32_t length : {0u, 1'048'577u, 0xffffffffu}) {
      SCOPED_TRACE(length);
      auto raw = prefix(length);
      // A whole valid message of 17 bytes follows the bad length, so a reader that went on
      // regardless would find something to return.
      const auto rest = bytes("{\"t\":\"guest_end\"}");
      raw.insert(raw.end(), rest.begin(), rest.end());
      auto in = co_await send_raw(pair, raw, true);
      CO_ASSERT_TRUE(in.valid());
      expect_error(co_await read_msg(in), ErrorCode::protocol, "control message length out of range");
      // The bytes behind the prefix are still unread.
      std::vector<std::uint8_t> left(rest.size() + 1);
      // The buffer has room for 18 bytes while 17 were sent. The stream was finished, so the read
      // stops at its end with a count of 17, which shows that read_msg took the prefix and no byte
      // more.
      auto got = co_await in.read_exact(left);
      CO_ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value(), rest.size());
      left.resize(got.value());
      EXPECT_EQ(left, rest);
    }
  });
}

TEST(WireStream, StreamThatEndsInsideAFrameEndedEarly) {
  over_connection([](asio::io_context&, ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
    // The prefix promises 20 bytes but only 9 follow.
    auto mid_body = prefix(20);
    const auto part = bytes("{\"t\":\"gue");
    mid_body.insert(mid_body.end(), part.begin(), part.end());
    // The cuts in order: nothing at all, two and three bytes of the prefix, the whole prefix
    // without a body, and a body broken off. Their sizes 0, 2, 3, 4 and 13 differ, so the trace
    // below names the case.
    const std::vector<std::vector<std::uint8_t>> cases = {{}, {0x00, 0x00}, {0x00, 0x00, 0x00}, prefix(20), mid_body};
    for (const auto& raw : cases) {
      SCOPED_TRACE(raw.size());
      auto in = co_await send_raw(pair, raw, true);
      CO_ASSERT_TRUE(in.valid());
      expect_error(co_await read_msg(in), ErrorCode::protocol, "the stream ended early");
    }
  });
}

TEST(WireStream, WhiteSpaceMayFollowABodyButNoSecondValue) {
  over_connection([](asio::io_context&, ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
    // The white space counts as part of the body, so the length covers it: the first body is 18
    // bytes long. The second has all four JSON white space characters in front of the value.
    for (std::string_view body : {"{\"t\":\"guest_end\"}\n", " \t\r\n{\"t\":\"guest_end\"}\r\n "}) {
      auto in = co_await send_raw(pair, frame_of(body), true);
      CO_ASSERT_TRUE(in.valid());
      auto r = co_await read_msg(in);
      CO_ASSERT_TRUE(r.ok());
      EXPECT_TRUE(r->is<wire::Msg::GuestEnd>());
    }
    // A second object, a bare number after the object, and a value cut short. The last frame is
    // complete, with a length of 5 and 5 bytes behind it, so it must fail in the parser and not as
    // a stream that ended early.
    for (std::string_view body : {"{\"t\":\"guest_end\"}{\"t\":\"guest_end\"}", "{\"t\":\"guest_end\"} 1", "{\"t\":"}) {
      SCOPED_TRACE(body);
      auto in = co_await send_raw(pair, frame_of(body), true);
      CO_ASSERT_TRUE(in.valid());
      auto r = co_await read_msg(in);
      CO_ASSERT_TRUE(!r.ok());
      EXPECT_EQ(r.error().code, ErrorCode::protocol);
      // Only the start is compared, because what follows depends on how each body is broken.
      EXPECT_TRUE(r.error().message.starts_with("unreadable message: ")) << r.error().message;
    }
  });
}

TEST(WireStream, FramesBackToBackAreReadInOrder) {
  over_connection([](asio::io_context&, ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
    const wire::Msg first = wire::Msg(wire::msg::Decision{true});
    const wire::Msg second = text_msg("second");
    auto raw = *encode_frame(first);
    const auto more = *encode_frame(second);
    raw.insert(raw.end(), more.begin(), more.end());
    // Both frames arrive through one write and the stream stays open. Each read must therefore
    // stop where its length says, leave the next frame untouched, and not wait for the end of the
    // stream.
    auto in = co_await send_raw(pair, raw, false);
    CO_ASSERT_TRUE(in.valid());
    auto a = co_await read_msg(in);
    auto b = co_await read_msg(in);
    CO_ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, first);
    EXPECT_EQ(*b, second);

    // Both directions of one bidirectional stream, as a session uses it.
    auto out = co_await pair.client.open_bidi();
    CO_ASSERT_TRUE(out.ok());
    // Has to come before the accept: the server sees the new stream only once something was sent
    // on it.
    EXPECT_TRUE((co_await write_msg(out.value(), first)).ok());
    auto peer = co_await pair.server.accept_bidi();
    CO_ASSERT_TRUE(peer.ok());
    auto asked = co_await read_msg(peer.value());
    CO_ASSERT_TRUE(asked.ok());
    EXPECT_EQ(*asked, first);
    EXPECT_TRUE((co_await write_msg(peer.value(), second)).ok());
    auto answer = co_await read_msg(out.value());
    CO_ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, second);
  });
}

TEST(WireStream, PeerCloseReachesAWaitingReader) {
  struct Case {
    std::uint64_t code;
    std::string reason;
    bool endpoint;  // the peer shuts its whole endpoint down
    ErrorCode want;
    std::string message;
  };
  // The close code alone decides the error code: 16 means paused, 4 rate limited, while 0 and 99
  // fall back to `protocol`. A reason is passed on as the message, but made valid UTF-8 first: in
  // the last row the bytes ff and fe each become the replacement character ef bf bd.
  const Case cases[] = {
      {16, "", false, ErrorCode::paused_by_peer, "closed by the other side"},
      {kCloseShuttingDown, std::string(kShuttingDownReason), true, ErrorCode::connection_lost, "shutting down"},
      {0, "no reason of ours", false, ErrorCode::protocol, "no reason of ours"},
      {99, "from the future", false, ErrorCode::protocol, "from the future"},
      {4, "\xff\xfe too many", false, ErrorCode::rate_limited, "\xef\xbf\xbd\xef\xbf\xbd too many"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    over_connection([&](asio::io_context&, ConnectedPair& pair, quic::Endpoint& server) -> asio::awaitable<void> {
      auto out = co_await pair.client.open_bidi();
      CO_ASSERT_TRUE(out.ok());
      // Makes the stream known to the server. The server never answers on it, so the client's read
      // below can only end through the close.
      EXPECT_TRUE((co_await write_msg(out.value(), text_msg("hello"))).ok());
      auto in = co_await pair.server.accept_bidi();
      CO_ASSERT_TRUE(in.ok());
      if (c.endpoint) {
        server.close(c.code, c.reason);
      } else {
        pair.server.close(c.code, c.reason);
      }
      auto r = co_await within(read_msg(out.value()), std::chrono::seconds(10));
      CO_ASSERT_TRUE(r.has_value());
      expect_error(*r, c.want, c.message);
      // The connection keeps why it closed. Mapped through connection_error, it must give the same
      // code and text as the read did, so that both ways of learning about the close agree.
      auto seen = pair.client.close_info();
      CO_ASSERT_TRUE(seen.has_value());
      expect_error(Result<wire::Msg>(connection_error(*seen)), c.want, c.message);
    });
  }
}

TEST(WireStream, ResetReachesTheReaderAndStopSendingTheWriter) {
  over_connection([](asio::io_context&, ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
    // RESET_STREAM 1 after one whole frame.
    auto out = co_await pair.client.open_uni();
    CO_ASSERT_TRUE(out.ok());
    EXPECT_TRUE((co_await write_msg(out.value(), text_msg("one"))).ok());
    auto in = co_await pair.server.accept_uni();
    CO_ASSERT_TRUE(in.ok());
    // Read before the reset goes out, because a QUIC receiver may drop data that is still unread
    // when a reset arrives.
    CO_ASSERT_TRUE((co_await read_msg(in.value())).ok());
    out.value().reset(1);
    auto r = co_await within(read_msg(in.value()), std::chrono::seconds(5));
    CO_ASSERT_TRUE(r.has_value());
    expect_error(*r, ErrorCode::cancelled_by_peer, "the other side reset the stream");

    // STOP_SENDING 13: writes go on until the peer's request arrives, then fail.
    auto sending = co_await pair.client.open_bidi();
    CO_ASSERT_TRUE(sending.ok());
    EXPECT_TRUE((co_await write_msg(sending.value(), text_msg("offer"))).ok());
    auto receiving = co_await pair.server.accept_bidi();
    CO_ASSERT_TRUE(receiving.ok());
    CO_ASSERT_TRUE((co_await read_msg(receiving.value())).ok());
    receiving.value().stop_sending(13);
    Result<void> w;
    // A default Result counts as ok and starts the loop. It ends at the first failed write, or
    // after 100 writes with 10 ms between them, about a second of pauses, if the request never
    // takes effect.
    for (int i = 0; i < 100 && w.ok(); ++i) {
      auto step = co_await within(write_msg(sending.value(), text_msg("more")), std::chrono::seconds(5));
      CO_ASSERT_TRUE(step.has_value());
      w = std::move(*step);
      // The pause gives the io context time to receive the peer's request; after a failed write
      // there is nothing left to wait for.
      if (w.ok()) co_await quic::test::sleep_for(std::chrono::milliseconds(10));
    }
    CO_ASSERT_TRUE(!w.ok());
    EXPECT_EQ(w.error().code, ErrorCode::declined);
    EXPECT_EQ(w.error().message, "the other side stopped the stream");
  });
}

TEST(WireStream, ClosingHereEndsARunningRead) {
  over_connection([](asio::io_context& io, ConnectedPair& pair, quic::Endpoint&) -> asio::awaitable<void> {
    auto out = co_await pair.client.open_bidi();
    CO_ASSERT_TRUE(out.ok());
    EXPECT_TRUE((co_await write_msg(out.value(), text_msg("hello"))).ok());
    auto in = co_await pair.server.accept_bidi();
    CO_ASSERT_TRUE(in.ok());
    // Takes the only message off the stream, so that the next read finds nothing and stays pending
    // until the close.
    CO_ASSERT_TRUE((co_await read_msg(in.value())).ok());
    // A copy of the handle still stands for the same connection: closing it ends the read on `in`.
    auto server_end = pair.server;
    // Runs beside this coroutine, and the 50 ms let the read begin first. Closing before that
    // would test a read on a connection already closed, not a running one.
    asio::co_spawn(
        io,
        [server_end]() mutable -> asio::awaitable<void> {
          co_await quic::test::sleep_for(std::chrono::milliseconds(50));
          server_end.close(1, "");
        },
        asio::detached);
    auto r = co_await within(read_msg(in.value()), std::chrono::seconds(5));
    CO_ASSERT_TRUE(r.has_value());
    // A close made on this side is told apart from one by the peer: `cancelled` and a text of its
    // own, not the code mapping used for peer closes.
    expect_error(*r, ErrorCode::cancelled, "the connection was closed here");
    // The same connection's writes fail alike.
    auto w = co_await write_msg(in.value(), text_msg("late"));
    CO_ASSERT_TRUE(!w.ok());
    EXPECT_EQ(w.error().code, ErrorCode::cancelled);
    EXPECT_EQ(w.error().message, "the connection was closed here");
  });
}

}  // namespace
}  // namespace marn::peer
