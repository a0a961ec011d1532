// Outgoing sessions: two real nodes in one process, and a raw peer that answers the hello as
// a test scripts it. The 10 s for the answer run on a manual clock.
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/session/session.h"

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/wire/session.h"
#include "tests/core/net/net_fixture.h"

namespace marn::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;
using net::test::RawPeer;

// The raw peer's side: reads the hello, then answers with `answer` unless it is none.
asio::awaitable<void> answer_hello(RawPeer& peer, std::optional<wire::Msg> answer, wire::Intent& seen) {
  // Follows the opener's own order: connection, stream, then the first message on it. A failed
  // check ends the coroutine early, and `seen` then keeps the value its caller gave it.
  auto connection = co_await peer.endpoint.accept();
  CO_ASSERT_TRUE(connection);
  auto stream = co_await connection->accept_bidi();
  CO_ASSERT_TRUE(stream);
  auto hello = co_await peer::read_msg(*stream);
  CO_ASSERT_TRUE(hello && hello->is<wire::msg::Hello>());
  // Stored before the answer is written, so a caller whose open() returned on that answer can
  // already read it.
  seen = hello->get<wire::msg::Hello>()->intent;
  // With no answer the stream just stays open and silent: the wait below holds it and the
  // connection until the other end closes.
  if (answer) (void)co_await peer::write_msg(*stream, *answer);
  (void)co_await connection->closed();
}

// The capability list is fixed, so the cases differ only in version, name and os.
wire::Msg ack(std::uint32_t version, std::string name, std::string os) {
  return wire::Msg(wire::msg::HelloAck{version, std::move(name), std::move(os), {"resume"}});
}

// An accepting answer gives the peer's details, the others an error. A refusal passes on the code
// and text the peer sent, while a wrong version or message kind gets a text made on the opening
// side.
TEST(OpenSession, JudgesTheAnswer) {
  struct Case {
    const char* name;
    wire::Msg answer;
    std::optional<ErrorCode> error;
    std::string message;  // the error's, or the peer's name as kept
    std::string os;
  };
  const std::vector<Case> cases = {
      {"accepted", ack(1, "Study", "linux"), std::nullopt, "Study", "linux"},
      {"other version", ack(2, "Study", "linux"), ErrorCode::version_unsupported,
       "the other device chose an unknown protocol version", ""},
      {"refused", wire::Msg(wire::msg::Error{ErrorCode::pairing_closed, "not now"}), ErrorCode::pairing_closed,
       "not now", ""},
      {"another kind", wire::Msg(wire::msg::PairCancel{}), ErrorCode::protocol, "unexpected answer to hello", ""},
      {"os in other case", ack(1, "Study", "Linux"), std::nullopt, "Study", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
      NetNode node(io, nullptr, false);
      RawPeer peer(io);
      // Starts as another intent than the one sent below, so the check for transfer can pass only
      // once the hello was read.
      wire::Intent seen = wire::Intent::pair;
      // Runs beside the dial and the open, which both need the peer to act. It holds `peer` and
      // `seen` by reference, so they are declared before the handle and outlive it.
      const async::TaskHandle answering = async::spawn_task(io.get_executor(), answer_hello(peer, c.answer, seen));
      auto connection = co_await node.endpoint().dial(peer.endpoint.local_address());
      CO_ASSERT_TRUE(connection);
      auto session = co_await sessions(node.node()).open(*connection, wire::Intent::transfer);
      EXPECT_EQ(seen, wire::Intent::transfer);
      if (c.error) {
        CO_ASSERT_TRUE(!session);
        EXPECT_EQ(session.error().code, *c.error);
        EXPECT_EQ(session.error().message, c.message);
      } else {
        CO_ASSERT_TRUE(session);
        EXPECT_EQ(session->peer.device_name, c.message);
        // "Linux" ends up as "unknown": the match is by exact case, and an os not recognised does
        // not fail the session.
        EXPECT_EQ(session->peer.os, c.os);
      }
      connection->close(0, "");
      co_await quic::test::shut(node.endpoint(), peer.endpoint);
    });
  }
}

TEST(OpenSession, GivesUpAfterTenSecondsOfSilence) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode node(io, clock, false);
    RawPeer peer(io);
    wire::Intent seen = wire::Intent::pair;
    const async::TaskHandle answering = async::spawn_task(io.get_executor(), answer_hello(peer, std::nullopt, seen));
    auto connection = co_await node.endpoint().dial(peer.endpoint.local_address());
    CO_ASSERT_TRUE(connection);
    // Two layers: empty while open() still waits, then holding either a session or the error. The
    // checks below depend on telling these apart.
    std::optional<Result<Session>> result;
    // The node and connection are passed by value into the coroutine, but the result by reference,
    // so `result` must outlive the task.
    const async::TaskHandle opening =
        async::spawn_task(io.get_executor(), [](node::Node n, quic::Connection c, auto& out) -> asio::awaitable<void> {
          out = co_await sessions(n).open(c, wire::Intent::connect);
        }(node.node(), *connection, result));
    // The open must already be waiting on the clock. Were the clock moved first, a deadline set
    // afterwards would lie beyond the 10,000 ms reached in total, and the wait would never end.
    co_await net::test::until_sleepers(*clock, 1);
    clock->advance(9999ms);
    // A pause in real time, so that a timeout firing too early has the chance to show itself
    // before the check.
    co_await quic::test::sleep_for(50ms);
    EXPECT_FALSE(result.has_value());
    clock->advance(1ms);
    // The resumed coroutine needs real time to finish: at most 200 rounds of 5 ms, about one
    // second.
    for (int i = 0; i < 200 && !result; ++i) co_await quic::test::sleep_for(5ms);
    CO_ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().code, ErrorCode::timeout);
    EXPECT_EQ(result->error().message, "the other device did not answer");
    connection->close(0, "");
    co_await quic::test::shut(node.endpoint(), peer.endpoint);
  });
}

TEST(TwoNodes, PairedDevicesGreetEachOther) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io);
    NetNode b(io);
    // Each node keeps its own pairings, so both sides must be told.
    a.pair_with(b.id());
    b.pair_with(a.id());
    auto connection = co_await a.endpoint().dial(b.address());
    CO_ASSERT_TRUE(connection);
    auto session = co_await sessions(a.node()).open(*connection, wire::Intent::connect);
    CO_ASSERT_TRUE(session);
    EXPECT_EQ(session->peer.device_name, b.node().settings().device_name);
    EXPECT_EQ(session->peer.capabilities, wire::local_capabilities());
    // One greeting counts once in each counter.
    EXPECT_EQ(b.incoming().trusted, 1u);
    EXPECT_EQ(b.incoming().authenticated, 1u);
    connection->close(0, "");
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

TEST(TwoNodes, UnpairedTransferIsRefusedWithCloseThree) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io);
    NetNode b(io);
    auto connection = co_await a.endpoint().dial(b.address());
    CO_ASSERT_TRUE(connection);
    auto session = co_await sessions(a.node()).open(*connection, wire::Intent::transfer);
    CO_ASSERT_TRUE(!session);
    EXPECT_EQ(session.error().code, ErrorCode::not_trusted);
    EXPECT_EQ(session.error().message, "this device is not paired with the other device");
    // The caller closes on failure; the node's own close, had it come first, says the same.
    auto close = co_await quic::test::within(connection->closed(), 5000ms);
    CO_ASSERT_TRUE(close);
    // Turns the close back into an error, which must carry the same code as the one open()
    // returned from the answer.
    const MarnError seen = peer::connection_error(*close);
    EXPECT_EQ(close->code, 3u);
    EXPECT_EQ(seen.code, ErrorCode::not_trusted);
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

// A pairing that is just finishing when the device asks for a transfer: it is served as
// paired when the pairing completes, refused when it fails.
TEST(TwoNodes, TransferWaitsForAPairingBeingFormed) {
  for (const bool completes : {true, false}) {
    SCOPED_TRACE(completes ? "pairing completes" : "pairing fails");
    quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
      NetNode a(io);
      NetNode b(io);
      pairing::Pairings& pairing = pairing::pairings(b.node());
      // Marked before the dial, so b already knows of the pairing in progress when the hello
      // arrives.
      pairing.begin_forming(a.id());
      auto connection = co_await a.endpoint().dial(b.address());
      CO_ASSERT_TRUE(connection);
      std::optional<Result<Session>> result;
      const async::TaskHandle opening = async::spawn_task(
          io.get_executor(), [](node::Node n, quic::Connection c, auto& out) -> asio::awaitable<void> {
            out = co_await sessions(n).open(c, wire::Intent::connect);
          }(a.node(), *connection, result));
      // Long enough for an answer over the local connection: a result still absent means that b is
      // holding the hello back.
      co_await quic::test::sleep_for(300ms);
      EXPECT_FALSE(result.has_value());
      // The pairing is stored before the forming ends. In the other order, the held hello could be
      // judged while a was still unpaired.
      if (completes) b.pair_with(a.id());
      pairing.end_forming(a.id());
      // Polls for up to 400 times 5 ms, about two seconds of real time.
      for (int i = 0; i < 400 && !result; ++i) co_await quic::test::sleep_for(5ms);
      CO_ASSERT_TRUE(result);
      EXPECT_EQ(result->ok(), completes);
      if (!completes) {
        EXPECT_EQ(result->error().code, ErrorCode::not_trusted);
      }
      connection->close(0, "");
      co_await quic::test::shut(a.endpoint(), b.endpoint());
    });
  }
}

}  // namespace
}  // namespace marn::session
