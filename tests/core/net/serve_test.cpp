// Incoming connections over real loopback QUIC: what the accept loop counts and refuses,
// how a connection is admitted by intent, the time a peer gets for its hello, and the close
// code and "error" message a refused peer reads. Node time is a manual clock, so the 10 s
// and 2 s waits pass without sleeping.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemon/core/net/accept.h"
#include "daemon/core/net/connection_counts.h"
#include "daemon/core/net/device_connections.h"
#include "daemon/core/net/serve.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/wire/frame.h"
#include "daemon/core/wire/session.h"
#include "tests/core/net/net_fixture.h"

namespace marn::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using quic::test::within;
using test::NetNode;
using test::RawPeer;

// What a raw peer learns after sending one first message: the answer on its stream, and,
// when the node refused, the close the node gave after its 2 s for reading the error.
struct Outcome {
  Result<wire::Msg> answer = MarnError::protocol("no answer");
  std::optional<quic::CloseInfo> close;
};

asio::awaitable<Outcome> exchange(RawPeer& peer, NetNode& node, async::ManualClock& clock,
                                  std::vector<std::uint8_t> first) {
  Outcome out;
  quic::Connection connection = co_await peer.dial(node);
  auto stream = co_await connection.open_bidi();
  EXPECT_TRUE(stream);
  if (!stream) co_return out;
  EXPECT_TRUE(co_await stream->write_all(first));
  auto answer = co_await within(peer::read_msg(*stream), 5000ms);
  EXPECT_TRUE(answer) << "no answer in time";
  if (answer) out.answer = std::move(*answer);
  if (out.answer && out.answer->is<wire::msg::Error>()) {
    co_await test::until_sleepers(clock, 1);
    clock.advance(2s);
    out.close = co_await test::closed_within(connection);
  } else {
    connection.close(0, "");
  }
  co_return out;
}

std::vector<std::uint8_t> frame(const wire::Msg& msg) { return *wire::encode_frame(msg); }

std::vector<std::uint8_t> raw_frame(std::string_view body) {
  std::vector<std::uint8_t> out = {0, 0, 0, static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A served node on a manual clock and one raw peer; both endpoints are shut after `body`.
struct Scene {
  asio::io_context& io;
  async::ManualClock& clock;
  NetNode& node;
  RawPeer& peer;
};

void in_scene(const std::function<asio::awaitable<void>(Scene&)>& body) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode node(io, clock);
    RawPeer peer(io);
    Scene scene{io, *clock, node, peer};
    co_await body(scene);
    co_await quic::test::shut(node.endpoint(), peer.endpoint);
  });
}

TEST(ServeConnection, AdmitsByIntentAndPairing) {
  struct Case {
    const char* name;
    bool paired;
    wire::Intent intent;
    bool window_open;
    std::optional<ErrorCode> refused;  // none: answered with hello_ack
    std::string message;
    std::uint64_t close_code;
  };
  const std::vector<Case> cases = {
      {"unpaired transfer", false, wire::Intent::transfer, true, ErrorCode::not_trusted,
       "this device is not paired with the other device", 3},
      {"unpaired connect", false, wire::Intent::connect, true, ErrorCode::not_trusted,
       "this device is not paired with the other device", 3},
      {"guest without session", true, wire::Intent::guest, true, ErrorCode::not_trusted,
       "this device has no guest session with the other device", 3},
      {"pair, window closed", true, wire::Intent::pair, false, ErrorCode::pairing_closed,
       "the other device is not accepting pairing right now", 9},
      {"pair, window open", false, wire::Intent::pair, true, std::nullopt, "", 0},
      {"paired transfer", true, wire::Intent::transfer, false, std::nullopt, "", 0},
      {"paired connect", true, wire::Intent::connect, false, std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_scene([&](Scene& scene) -> asio::awaitable<void> {
      auto& [io, clock, node, peer] = scene;
      if (c.paired) node.pair_with(peer.id);
      if (c.window_open) node.open_window(clock.now() + 60s);
      Outcome out = co_await exchange(peer, node, clock, frame(test::hello(c.intent)));
      CO_ASSERT_TRUE(out.answer);
      if (c.refused) {
        const auto* error = out.answer->get<wire::msg::Error>();
        CO_ASSERT_TRUE(error);
        EXPECT_EQ(error->code, *c.refused);
        EXPECT_EQ(error->message, c.message);
        CO_ASSERT_TRUE(out.close);
        EXPECT_EQ(out.close->kind, quic::CloseKind::peer_application);
        EXPECT_EQ(out.close->code, c.close_code);
        EXPECT_EQ(out.close->reason, c.message);
      } else {
        const auto* ack = out.answer->get<wire::msg::HelloAck>();
        CO_ASSERT_TRUE(ack);
        EXPECT_EQ(ack->version, 1u);
        EXPECT_EQ(ack->capabilities, wire::local_capabilities());
      }
      EXPECT_EQ(node.incoming().trusted, c.paired ? 1u : 0u);
    });
  }
}

TEST(ServeConnection, OnePairingWindowServesOneRequest) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, first] = scene;
    RawPeer second(io);
    node.open_window(clock.now() + 60s);
    Outcome taken = co_await exchange(first, node, clock, frame(test::hello(wire::Intent::pair)));
    CO_ASSERT_TRUE(taken.answer && taken.answer->is<wire::msg::HelloAck>());
    EXPECT_FALSE(pairing::pairings(node.node()).glance().window);
    bool status_sent = false;
    for (const records::Event& event : node.take_events()) status_sent |= event.name() == "status_changed";
    EXPECT_TRUE(status_sent);
    Outcome late = co_await exchange(second, node, clock, frame(test::hello(wire::Intent::pair)));
    CO_ASSERT_TRUE(late.answer && late.answer->is<wire::msg::Error>());
    EXPECT_EQ(late.answer->get<wire::msg::Error>()->code, ErrorCode::pairing_closed);
    co_await quic::test::shut(second.endpoint);
  });
}

TEST(ServeConnection, PairingLimitRefusesBeforeTheWindow) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, peer] = scene;
    // Three requests reach the window check (closed: pairing_closed); the fourth is limited
    // and leaves a window opened meanwhile open.
    for (int i = 0; i < 3; ++i) {
      Outcome out = co_await exchange(peer, node, clock, frame(test::hello(wire::Intent::pair)));
      CO_ASSERT_TRUE(out.answer && out.answer->is<wire::msg::Error>());
      EXPECT_EQ(out.answer->get<wire::msg::Error>()->code, ErrorCode::pairing_closed);
    }
    node.open_window(clock.now() + 60s);
    Outcome out = co_await exchange(peer, node, clock, frame(test::hello(wire::Intent::pair)));
    CO_ASSERT_TRUE(out.answer && out.answer->is<wire::msg::Error>());
    EXPECT_EQ(out.answer->get<wire::msg::Error>()->code, ErrorCode::rate_limited);
    EXPECT_EQ(out.answer->get<wire::msg::Error>()->message, "too many pairing attempts; try again later");
    CO_ASSERT_TRUE(out.close);
    EXPECT_EQ(out.close->code, 4u);
    EXPECT_TRUE(pairing::pairings(node.node()).glance().window);
  });
}

TEST(ServeConnection, JudgesTheFirstMessage) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> first;
    std::optional<ErrorCode> refused;
    std::uint64_t close_code;
  };
  const std::vector<Case> cases = {
      {"no common version", frame(test::hello(wire::Intent::connect, 2, 3)), ErrorCode::version_unsupported, 8},
      {"wide version range", frame(test::hello(wire::Intent::connect, 0, 5)), std::nullopt, 0},
      {"answer out of order", frame(wire::make_hello_ack("x", {})), ErrorCode::protocol, 2},
      {"not a message", raw_frame("{\"t\":\"hello\""), ErrorCode::protocol, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_scene([&](Scene& scene) -> asio::awaitable<void> {
      auto& [io, clock, node, peer] = scene;
      node.pair_with(peer.id);
      Outcome out = co_await exchange(peer, node, clock, c.first);
      CO_ASSERT_TRUE(out.answer);
      if (c.refused) {
        CO_ASSERT_TRUE(out.answer->is<wire::msg::Error>());
        EXPECT_EQ(out.answer->get<wire::msg::Error>()->code, *c.refused);
        CO_ASSERT_TRUE(out.close);
        EXPECT_EQ(out.close->code, c.close_code);
      } else {
        CO_ASSERT_TRUE(out.answer->is<wire::msg::HelloAck>());
        EXPECT_EQ(out.answer->get<wire::msg::HelloAck>()->version, 1u);
      }
    });
  }
}

// Each of the two waits has its own 10 s: the second counts from the stream's arrival.
TEST(ServeConnection, SlowHelloWithinEachLimitIsServed) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, peer] = scene;
    node.pair_with(peer.id);
    quic::Connection connection = co_await peer.dial(node);
    co_await test::until_sleepers(clock, 1);
    clock.advance(9s);
    auto stream = co_await connection.open_bidi();
    CO_ASSERT_TRUE(stream);
    const std::vector<std::uint8_t> bytes = frame(test::hello(wire::Intent::connect));
    CO_ASSERT_TRUE(co_await stream->write_all(std::span(bytes).first(1)));
    co_await quic::test::sleep_for(200ms);  // the first byte reaches the node
    co_await test::until_sleepers(clock, 1);
    clock.advance(9s);
    CO_ASSERT_TRUE(co_await stream->write_all(std::span(bytes).subspan(1)));
    auto answer = co_await within(peer::read_msg(*stream), 5000ms);
    CO_ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->is<wire::msg::HelloAck>());
  });
}

TEST(ServeConnection, NoStreamWithinTenSecondsIsNoHello) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, peer] = scene;
    quic::Connection connection = co_await peer.dial(node);
    co_await test::until_sleepers(clock, 1);
    clock.advance(9999ms);
    co_await quic::test::sleep_for(50ms);
    EXPECT_FALSE(connection.close_info().has_value());
    clock.advance(1ms);
    const quic::CloseInfo close = co_await test::closed_within(connection);
    EXPECT_EQ(close.code, 11u);
    EXPECT_EQ(close.reason, "no hello");
  });
}

TEST(AcceptLimits, RetryCountsNothingAndTheRepeatedAttemptOnce) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, peer] = scene;
    quic::Connection connection = co_await peer.dial(node);
    CO_ASSERT_TRUE(connection.valid());
    const Incoming seen = node.incoming();
    EXPECT_EQ(seen.attempts, 1u);
    EXPECT_EQ(seen.refused, 0u);
    EXPECT_TRUE(seen.last_at.has_value());
  });
}

TEST(AcceptLimits, PerAddressAndOverallBursts) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto manual = std::make_shared<async::ManualClock>();
    async::ManualClock& clock = *manual;
    NetNode node(io, manual, false);
    const auto from = [](std::uint8_t a, std::uint8_t b) {
      return *quic::SocketAddress::parse("10.0." + std::to_string(a) + "." + std::to_string(b), 4000);
    };
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(admit(node.node(), from(0, 1)));
    EXPECT_FALSE(admit(node.node(), from(0, 1)));
    EXPECT_TRUE(admit(node.node(), from(0, 2)));
    clock.advance(1s);
    EXPECT_TRUE(admit(node.node(), from(0, 1)));
    EXPECT_FALSE(admit(node.node(), from(0, 1)));
    // The same address arriving as IPv4-mapped IPv6 shares the bucket.
    EXPECT_FALSE(admit(node.node(), *quic::SocketAddress::parse("::ffff:10.0.0.1", 4001)));
    Incoming seen = node.incoming();
    EXPECT_EQ(seen.attempts, 32u);
    EXPECT_EQ(seen.refused, 3u);

    // 32 of the overall burst of 120 are gone (the refill since is 4): many addresses
    // within their own limits run into the overall one.
    int granted = 0;
    for (int i = 0; i < 120; ++i) granted += admit(node.node(), from(1 + i / 200, i % 200)) ? 1 : 0;
    EXPECT_EQ(granted, 120 - 32 + 4);
    co_await quic::test::shut(node.endpoint());
  });
}

// A dial that the node refuses before reading anything: "too many connections".
asio::awaitable<void> expect_too_many(RawPeer& peer, const NetNode& node) {
  // The refusal may come before the dialer saw its handshake confirmed. The QUIC layer
  // reads the reason of a close that ends a dial from a buffer ngtcp2 may have reused, so
  // only the code is judged there.
  auto refused = co_await peer.endpoint.dial(node.address());
  if (refused) {
    const quic::CloseInfo close = co_await test::closed_within(*refused);
    EXPECT_EQ(close.code, 4u);
    EXPECT_EQ(close.reason, "too many connections");
  } else {
    EXPECT_EQ(refused.error().kind, quic::CloseKind::peer_application);
    EXPECT_EQ(refused.error().code, 4u);
  }
}

TEST(AcceptLimits, UnpairedSessionsAreLimitedPairedOnesNot) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, stranger] = scene;
    RawPeer friend_(io);
    node.pair_with(friend_.id);
    std::vector<quic::Connection> held;
    for (int i = 0; i < 12; ++i) held.push_back(co_await friend_.dial(node));
    for (int i = 0; i < 10; ++i) held.push_back(co_await stranger.dial(node));
    co_await expect_too_many(stranger, node);
    for (const quic::Connection& c : held) EXPECT_FALSE(c.close_info().has_value());
    EXPECT_EQ(node.incoming().trusted, 12u);
    co_await quic::test::shut(friend_.endpoint);
  });
}

// Answering the hello grants nothing more: a peer may send no more than the admission window
// holds, on its hello stream alone, and opens no one-way stream, whatever its intent. The
// windows come with an accepted offer (the receive suites send files after one).
TEST(ServeConnection, AHelloAloneOpensNoWindow) {
  struct Case {
    const char* name;
    bool paired;
    wire::Intent intent;
  };
  const std::vector<Case> cases = {
      {"paired transfer", true, wire::Intent::transfer},
      {"paired connect", true, wire::Intent::connect},
      {"unpaired pairing", false, wire::Intent::pair},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_scene([&](Scene& scene) -> asio::awaitable<void> {
      auto& [io, clock, node, peer] = scene;
      if (c.paired) node.pair_with(peer.id);
      node.open_window(clock.now() + 60s);
      quic::Connection connection = co_await peer.dial(node);
      auto stream = co_await connection.open_bidi();
      CO_ASSERT_TRUE(stream);
      const std::vector<std::uint8_t> bytes = frame(test::hello(c.intent));
      CO_ASSERT_TRUE(co_await stream->write_all(bytes));
      auto answer = co_await within(peer::read_msg(*stream), 5000ms);
      CO_ASSERT_TRUE(answer && *answer);
      EXPECT_TRUE((*answer)->is<wire::msg::HelloAck>());
      // Credit granted with the answer would travel in its packets or just before them.
      co_await quic::test::sleep_for(20ms);
      EXPECT_LE(connection.send_credit(), peer::kAdmissionWindow);
      EXPECT_EQ(connection.uni_streams_left(), 0u);
      connection.close(0, "");
    });
  }
}

// A paired device holds a bounded number of connections at once: the next is refused before
// anything is read, as an unpaired peer's over its limit is, and a closed one frees its place.
TEST(AcceptLimits, OneDeviceHoldsABoundedNumberOfConnections) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, friend_] = scene;
    node.pair_with(friend_.id);
    const auto open_now = [&scene] { return net::connection_counts(scene.node.node()).open_places(scene.peer.id); };
    std::vector<quic::Connection> held;
    for (std::uint32_t i = 0; i < kMaxDeviceConnections; ++i) held.push_back(co_await friend_.dial(node));
    for (int i = 0; i < 500 && open_now() < kMaxDeviceConnections; ++i) co_await quic::test::sleep_for(2ms);
    CO_ASSERT_TRUE(open_now() == kMaxDeviceConnections);
    co_await expect_too_many(friend_, node);
    for (const quic::Connection& c : held) EXPECT_FALSE(c.close_info().has_value());

    held.front().close(0, "");
    for (int i = 0; i < 500 && open_now() == kMaxDeviceConnections; ++i) co_await quic::test::sleep_for(2ms);
    Outcome out = co_await exchange(friend_, node, clock, frame(test::hello(wire::Intent::connect)));
    CO_ASSERT_TRUE(out.answer);
    EXPECT_TRUE(out.answer->is<wire::msg::HelloAck>());
    for (quic::Connection& c : held) c.close(0, "");
  });
}

// Peers that stall or send half a frame keep their own tasks busy, not the node.
TEST(ServeConnection, KeepsServingWhileOthersMisbehave) {
  in_scene([&](Scene& scene) -> asio::awaitable<void> {
    auto& [io, clock, node, good] = scene;
    RawPeer silent(io);
    RawPeer half(io);
    node.pair_with(good.id);
    quic::Connection quiet = co_await silent.dial(node);
    quic::Connection partial = co_await half.dial(node);
    auto stuck = co_await partial.open_bidi();
    CO_ASSERT_TRUE(stuck);
    const std::vector<std::uint8_t> bytes = frame(test::hello(wire::Intent::connect));
    CO_ASSERT_TRUE(co_await stuck->write_all(std::span(bytes).first(3)));
    Outcome out = co_await exchange(good, node, clock, bytes);
    CO_ASSERT_TRUE(out.answer);
    EXPECT_TRUE(out.answer->is<wire::msg::HelloAck>());
    co_await quic::test::shut(silent.endpoint, half.endpoint);
  });
}

TEST(CloseReason, CutsAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string message;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"short", "short"},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::string(120, 'a')},
      {std::string(119, 'a') + euro, std::string(119, 'a')},
      {std::string(117, 'a') + euro + "b", std::string(117, 'a') + euro},
      {std::string(119, 'a') + "\xFF" + "bb", std::string(119, 'a') + "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(peer::close_reason(c.message), c.reason) << c.message.size();
}

TEST(CloseCode, FollowsTheErrorCode) {
  const std::vector<std::pair<ErrorCode, std::uint32_t>> cases = {
      {ErrorCode::cancelled_by_peer, 1},
      {ErrorCode::invalid_request, 2},
      {ErrorCode::not_trusted, 3},
      {ErrorCode::rate_limited, 4},
      {ErrorCode::source_missing, 5},
      {ErrorCode::no_space, 6},
      {ErrorCode::busy, 7},
      {ErrorCode::version_unsupported, 8},
      {ErrorCode::pairing_closed, 9},
      {ErrorCode::wrong_purpose, 10},
      {ErrorCode::timeout, 11},
      {ErrorCode::unsafe_path, 12},
      {ErrorCode::declined, 13},
      {ErrorCode::paused_by_peer, 15},
      {ErrorCode::withdrawn_by_peer, 14},
      {ErrorCode::internal, 14},
  };
  for (const auto& [code, close] : cases) EXPECT_EQ(serve_close_code(code), close) << error_code_name(code);
}

}  // namespace
}  // namespace marn::net
