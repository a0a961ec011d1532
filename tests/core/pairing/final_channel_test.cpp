// The pairing's last messages over a real loopback stream, and the exporter values both ends
// of one connection derive.
#include "daemon/core/pairing/final_channel.h"

#include <gtest/gtest.h>

#include "daemon/core/pairing/exporter.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/wire/session.h"
#include "tests/core/net/net_fixture.h"

namespace marn::pairing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using pairing::FinalMsg;
namespace fm = wire::msg;

// A connection between two raw device identities and one stream on it: the dialer's end and
// the acceptor's end.
struct Ends {
  // Each end keeps its own handle on the one connection, so a test can close from the dialer's
  // side and see what the acceptor's side reads.
  quic::Connection dialer;
  quic::Connection acceptor;
  // near and far are the two ends of the same stream: what is written on one is read from the
  // other.
  quic::Stream near;
  quic::Stream far;
};

// Checks with EXPECT rather than ASSERT because the coroutine returns a value. When the connection
// fails, the caller gets empty handles and the test is already marked as failed.
asio::awaitable<Ends> connect_ends(net::test::RawPeer& a, net::test::RawPeer& b) {
  Ends ends;
  auto pair = co_await quic::test::connect(a.endpoint, b.endpoint);
  EXPECT_TRUE(pair);
  if (!pair) co_return ends;
  ends.dialer = pair->client;
  ends.acceptor = pair->server;
  auto near = co_await ends.dialer.open_bidi();
  EXPECT_TRUE(near);
  // The stream reaches the other side with its first bytes.
  (void)co_await peer::write_msg(*near, wire::make_hello("x", {}, wire::Intent::pair));
  auto far = co_await ends.acceptor.accept_bidi();
  EXPECT_TRUE(far);
  (void)co_await peer::read_msg(*far);
  // The hello that opened the stream has been read by now, so the first message a test receives is
  // one that it sent itself.
  ends.near = *near;
  ends.far = *far;
  co_return ends;
}

// Two tasks write to one sender while a single reader collects the result. The order between the
// tasks is not fixed, so the test compares how often each message arrived and not the sequence.
TEST(FinalChannel, CarriesEveryMessageWhole) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    net::test::RawPeer a(io);
    net::test::RawPeer b(io);
    Ends ends = co_await connect_ends(a, b);
    async::SystemClock clock;
    QuicChannel sending = quic_channel(ends.near, ends.dialer, clock);
    QuicChannel receiving = quic_channel(ends.far, ends.acceptor, clock);
    // Six different messages: Decision and Confirm appear with both values, so a flag lost on the
    // way would change the counts below.
    const std::vector<FinalMsg> sent = {fm::Decision{true}, fm::Confirm{false},  fm::PairCancel{},
                                        fm::PairGuest{},    fm::Decision{false}, fm::Confirm{true}};
    // Sent from two tasks at once: every message still arrives as one frame.
    auto half = [&](std::size_t from) -> asio::awaitable<void> {
      // Steps by two from its start: half(0) sends the messages at 0, 2 and 4, half(1) those at 1,
      // 3 and 5. The lambda holds its captures by reference, so it must outlive both tasks, which
      // the joins below ensure.
      for (std::size_t i = from; i < sent.size(); i += 2) EXPECT_TRUE(co_await sending.sender->send(sent[i]));
    };
    async::TaskHandle even = async::spawn_task(io.get_executor(), half(0));
    async::TaskHandle odd = async::spawn_task(io.get_executor(), half(1));
    std::vector<FinalMsg> got;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      auto msg = co_await receiving.receiver->recv();
      CO_ASSERT_TRUE(msg);
      got.push_back(*msg);
    }
    co_await even.join();
    co_await odd.join();
    // got holds exactly as many messages as sent, and those are all different, so equal counts
    // mean that nothing was lost, doubled or altered.
    for (const FinalMsg& m : sent)
      EXPECT_EQ(std::count(got.begin(), got.end(), m), std::count(sent.begin(), sent.end(), m));
    co_await quic::test::shut(a.endpoint, b.endpoint);
  });
}

// A side that fails finishes its stream after what it sent, then closes the connection: the
// reader gives the close's code and reason rather than the end of the stream, and the end
// only when no close follows within 3 seconds.
TEST(FinalChannel, AnEndedStreamGivesTheCloseThatFollows) {
  struct Case {
    const char* name;
    // Empty when the stream ends but the connection stays open, which is the case that has to wait
    // out the 3 seconds.
    std::optional<std::pair<std::uint64_t, std::string>> close;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"closed with a code", std::pair{10u, ""}, ErrorCode::pairing_rejected, "closed by the other side"},
      {"closed with a reason", std::pair{11u, "no answer"}, ErrorCode::timeout, "no answer"},
      {"not closed", std::nullopt, ErrorCode::protocol, "the stream ended early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
      net::test::RawPeer a(io);
      net::test::RawPeer b(io);
      Ends ends = co_await connect_ends(a, b);
      // A manual clock lets the test stand just before and exactly on the 3 second limit without
      // really waiting.
      async::ManualClock clock;
      QuicChannel sending = quic_channel(ends.near, ends.dialer, clock);
      QuicChannel receiving = quic_channel(ends.far, ends.acceptor, clock);
      // The order matters: the stream is flushed first and the connection closed afterwards, so
      // the reader can meet the end of the stream before the close.
      auto end_it = [&]() -> asio::awaitable<void> {
        co_await sending.end.flush(clock, 3s);
        if (c.close) ends.dialer.close(c.close->first, c.close->second);
      };
      // The outer optional tells whether the read has returned at all, the inner result what it
      // returned.
      std::optional<Result<FinalMsg>> got;
      auto read_it = [&]() -> asio::awaitable<void> { got = co_await receiving.receiver->recv(); };
      asio::awaitable<void> ending_body = end_it();
      asio::awaitable<void> reading_body = read_it();
      async::TaskHandle ending = async::spawn_task(io.get_executor(), std::move(ending_body));
      async::TaskHandle reading = async::spawn_task(io.get_executor(), std::move(reading_body));
      CO_ASSERT_TRUE(co_await quic::test::within(ending.join(), 5000ms));
      if (!c.close) {
        // The reader must already be asleep on the clock. If time moved before that, its 3 seconds
        // would start later and the last millisecond would not reach the deadline.
        CO_ASSERT_TRUE(co_await net::test::until_sleepers(clock, 1));
        clock.advance(2999ms);
        EXPECT_FALSE(co_await quic::test::within(reading.join(), 50ms)) << "gave up before 3 seconds";
        // 2999 ms and 1 ms make exactly 3 seconds.
        clock.advance(1ms);
      }
      CO_ASSERT_TRUE(co_await quic::test::within(reading.join(), 5000ms));
      CO_ASSERT_TRUE(got && !*got);
      EXPECT_EQ(got->error().code, c.code);
      EXPECT_EQ(got->error().message, c.message);
      co_await quic::test::shut(a.endpoint, b.endpoint);
    });
  }
}

// Calls the conversion directly, with no connection. An error message from the other side keeps
// its own code and text, while kinds that do not belong to the final steps become a protocol
// error.
TEST(FinalChannel, ReadsRefusalsAndStrayKinds) {
  struct Case {
    const char* name;
    wire::Msg msg;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"peer error", wire::Msg(wire::msg::Error{ErrorCode::pairing_rejected, "the user said no"}),
       ErrorCode::pairing_rejected, "the user said no"},
      {"stray kind", wire::Msg(wire::msg::PairReveal{"00"}), ErrorCode::protocol, "unexpected pairing message"},
      {"hello again", wire::make_hello("x", {}, wire::Intent::pair), ErrorCode::protocol, "unexpected pairing message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = final_msg_of(c.msg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
}

// Both ends pass the ids in the same order, dialer first, and not their own id first. That shared
// order is what lets two devices reach equal values from one connection.
TEST(Exporter, BothEndsDeriveTheSameValues) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    net::test::RawPeer a(io);
    net::test::RawPeer b(io);
    auto pair = co_await quic::test::connect(a.endpoint, b.endpoint);
    CO_ASSERT_TRUE(pair);
    const DeviceId dialer(a.id);
    const DeviceId responder(b.id);
    auto near = transcript_export(pair->client, dialer, responder);
    auto far = transcript_export(pair->server, dialer, responder);
    CO_ASSERT_TRUE(near && far);
    EXPECT_EQ(*near, *far);
    // Same connection, ids exchanged: the result must differ, which shows that the roles are bound
    // into the value.
    auto swapped = transcript_export(pair->server, responder, dialer);
    CO_ASSERT_TRUE(swapped);
    EXPECT_NE(*swapped, *near);
    auto secret_near = quic_pair_secret(pair->client, dialer, responder);
    auto secret_far = quic_pair_secret(pair->server, dialer, responder);
    CO_ASSERT_TRUE(secret_near && secret_far);
    EXPECT_EQ(*secret_near, *secret_far);
    // The pair secret must not equal the transcript value, although both come from the same
    // connection and ids.
    EXPECT_NE(*secret_near, *near);
    co_await quic::test::shut(a.endpoint, b.endpoint);
  });
}

}  // namespace
}  // namespace marn::pairing
