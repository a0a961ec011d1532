// Streams under flow control and loss, close codes and reasons as the reader
// sees them, resets and stop-sending, the limit of open streams, what a receiver owes the
// sender going out without a packet of its own to carry it, and data in packets protected on
// sealing threads.
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <random>
#include <thread>

#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Reads of `buffer` bytes each; one smaller than a packet takes part of what lands while it
// waits and leaves the rest queued behind it.
asio::awaitable<std::vector<std::uint8_t>> read_to_end(Stream& s, std::size_t buffer = 50'000) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(buffer);
  for (;;) {
    auto r = co_await s.read_some(buf);
    if (!r || r.value() == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value()));
  }
  co_return out;
}

asio::awaitable<bool> send_all(Connection& c, const std::vector<std::uint8_t>& data) {
  auto s = co_await c.open_uni();
  if (!s) co_return false;
  bool ok = (co_await s.value().write_all(data)).ok() && s.value().finish().ok();
  co_return ok && (co_await s.value().wait_acknowledged()).ok();
}

asio::awaitable<std::vector<std::uint8_t>> receive_all(Connection& c) {
  std::vector<std::uint8_t> all;
  auto s = co_await c.accept_uni();
  if (!s) co_return all;
  for (;;) {
    auto chunk = co_await s.value().read_chunk();
    if (!chunk || chunk.value().empty()) break;
    all.insert(all.end(), chunk.value().begin(), chunk.value().end());
  }
  co_return all;
}

// Writes `block` over and over (up to a GiB) until the connection ends: its loop is flushing
// whenever the end comes.
asio::awaitable<void> write_until_closed(Connection c, const std::vector<std::uint8_t>& block) {
  auto s = co_await c.open_uni();
  for (int i = 0; s.ok() && i < 16'384 && (co_await s.value().write_all(block)).ok(); ++i) {
  }
}

TEST(Streams, DataArrivesWholeUnderFlowControlAndLoss) {
  auto a = make_identity();
  auto b = make_identity();
  struct Case {
    unsigned loss;
    std::size_t bytes;
    std::size_t read_buffer;  // of the bidirectional stream's reads
  };
  for (Case c : {Case{0, 3'000'000, 50'000}, Case{10, 1'000'000, 50'000}, Case{0, 1'000'000, 777}}) {
    SCOPED_TRACE(testing::Message() << c.loss << " " << c.read_buffer);
    run(
        [&](asio::io_context& io) -> asio::awaitable<void> {
          auto server = make_endpoint(io, a.credentials, config_with(small_windows(), c.loss, 7));
          auto client = make_endpoint(io, b.credentials, config_with(small_windows(), c.loss, 11));
          auto pair = co_await connect(client, server);
          CO_ASSERT_TRUE(pair.ok());
          auto up = pattern(c.bytes, 1);
          auto down = pattern(c.bytes / 2, 2);
          // One unidirectional stream and one bidirectional echo of another size, at once.
          auto uni = co_await pair.value().client.open_uni();
          auto bidi = co_await pair.value().client.open_bidi();
          CO_ASSERT_TRUE(uni.ok() && bidi.ok());
          Stream echo_stream;
          auto writes = [&]() -> asio::awaitable<void> {
            auto w1 = co_await uni.value().write_all(up);
            EXPECT_TRUE(w1.ok());
            EXPECT_TRUE(uni.value().finish().ok());
            auto w2 = co_await bidi.value().write_owned(down);
            EXPECT_TRUE(w2.ok());
            EXPECT_TRUE(bidi.value().finish().ok());
          };
          // Both streams share the connection's window: read them at once.
          // This one is read chunk by chunk, as received.
          auto read_uni = [&] { return receive_all(pair.value().server); };
          auto read_bidi = [&]() -> asio::awaitable<std::vector<std::uint8_t>> {
            auto in = co_await pair.value().server.accept_bidi();
            if (!in) co_return std::vector<std::uint8_t>{};
            echo_stream = in.value();
            co_return co_await read_to_end(in.value(), c.read_buffer);
          };
          auto serve = [&]() -> asio::awaitable<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> {
            using namespace asio::experimental::awaitable_operators;
            auto [from_uni, from_bidi] = co_await (read_uni() && read_bidi());
            co_return std::pair{std::move(from_uni), std::move(from_bidi)};
          };
          using namespace asio::experimental::awaitable_operators;
          auto got = co_await (writes() && serve());
          EXPECT_TRUE(got.first == up);
          EXPECT_TRUE(got.second == down);
          auto echo = [&]() -> asio::awaitable<void> {
            auto w = co_await echo_stream.write_all(got.second);
            EXPECT_TRUE(w.ok());
            EXPECT_TRUE(echo_stream.finish().ok());
          };
          auto echoed = co_await (echo() && read_to_end(bidi.value()));
          EXPECT_TRUE(echoed == down);
          auto acked = co_await uni.value().wait_acknowledged();
          EXPECT_TRUE(acked.ok());
          co_await shut(client, server);
        },
        std::chrono::seconds(60));
  }
}

TEST(Streams, WriterWaitsForTheReadersCredit) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, config_with(small_windows()));
    auto client = make_endpoint(io, b.credentials, config_with(small_windows()));
    auto pair = co_await connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    auto out = co_await pair.value().client.open_uni();
    CO_ASSERT_TRUE(out.ok());
    auto data = pattern(1'000'000, 3);
    // Nobody reads: the write cannot complete beyond the windows.
    auto stuck = co_await within(out.value().write_all(data), std::chrono::milliseconds(400));
    EXPECT_FALSE(stuck.has_value());
    co_await shut(client, server);
  });
}

TEST(Streams, WaitAcknowledgedEndsOnceThePeerHasTheEnd) {
  auto a = make_identity();
  auto b = make_identity();
  struct Case {
    bool bidi;
    bool end_alone;  // finished only after every byte was acknowledged
  };
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.bidi ? "bidirectional" : "unidirectional") + (c.end_alone ? ", end alone" : ""));
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, a.credentials, fast_config());
      auto client = make_endpoint(io, b.credentials, fast_config());
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      auto out = co_await open_stream(pair.value().client, c.bidi);
      CO_ASSERT_TRUE(out.ok());
      const std::uint8_t hello[5] = {1, 2, 3, 4, 5};
      CO_ASSERT_TRUE((co_await out.value().write_all(hello)).ok());
      if (!c.end_alone) CO_ASSERT_TRUE(out.value().finish().ok());
      // The peer keeps its own half of a bidirectional stream open: only the end of ours is awaited.
      auto in = co_await accept_stream(pair.value().server, c.bidi);
      CO_ASSERT_TRUE(in.ok());
      std::uint8_t buf[5];
      CO_ASSERT_TRUE((co_await in.value().read_exact(buf)).ok());
      if (c.end_alone) {
        co_await sleep_for(std::chrono::milliseconds(300));
        CO_ASSERT_TRUE(out.value().finish().ok());
      }
      // The wait starts before the end is sent, as a flush right after finishing does.
      using namespace asio::experimental::awaitable_operators;
      auto [acked, end] = co_await (within(out.value().wait_acknowledged(), std::chrono::milliseconds(2500)) &&
                                    within(in.value().read_some(buf), std::chrono::seconds(2)));
      CO_ASSERT_TRUE(end.has_value() && end->ok());
      EXPECT_EQ(end->value(), 0u);
      CO_ASSERT_TRUE(acked.has_value());
      EXPECT_TRUE(acked->ok());
      co_await shut(client, server);
    });
  }
}

TEST(Streams, ApplicationCloseReachesTheReaderWithCodeAndReason) {
  auto a = make_identity();
  auto b = make_identity();
  struct Case {
    std::uint64_t code;
    std::string reason;
    unsigned loss;
  };
  const Case cases[] = {
      {16, "", 0}, {15, "shutting down", 0}, {0, "bye", 0}, {99, "why", 0}, {4, "too many connections", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      // Loss on the closing side only: the close is sent three times within the
      // closing period, so one or two lost copies still reach the reader.
      auto server = make_endpoint(io, a.credentials, config_with(fast_transport(), c.loss, 5));
      auto client = make_endpoint(io, b.credentials, config_with(fast_transport()));
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      auto stream = co_await pair.value().client.open_bidi();
      CO_ASSERT_TRUE(stream.ok());
      std::uint8_t hello[1] = {1};
      CO_ASSERT_TRUE((co_await stream.value().write_all(hello)).ok());
      auto in = co_await pair.value().server.accept_bidi();
      CO_ASSERT_TRUE(in.ok());
      pair.value().server.close(c.code, c.reason);
      std::uint8_t buf[16];
      auto r = co_await within(stream.value().read_some(buf), std::chrono::seconds(10));
      CO_ASSERT_TRUE(r.has_value() && !r->ok());
      EXPECT_EQ(r->error().kind, StreamErrorKind::connection);
      EXPECT_EQ(r->error().connection.kind, CloseKind::peer_application);
      EXPECT_EQ(r->error().connection.code, c.code);
      EXPECT_EQ(r->error().connection.reason, c.reason);
      auto here = pair.value().server.close_info();
      CO_ASSERT_TRUE(here.has_value());
      EXPECT_EQ(here->kind, CloseKind::local);
      co_await shut(client, server);
    });
  }
}

TEST(Streams, ResetAndStopSendingCarryTheirCodes) {
  auto a = make_identity();
  auto b = make_identity();
  for (bool bidi : {false, true}) {
    SCOPED_TRACE(bidi ? "bidirectional" : "unidirectional");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, a.credentials, config_with(fast_transport()));
      auto client = make_endpoint(io, b.credentials, config_with(fast_transport()));
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      auto& conn = pair.value().client;
      auto& peer = pair.value().server;
      auto open = [&]() { return open_stream(conn, bidi); };
      auto accept = [&]() { return accept_stream(peer, bidi); };
      std::uint8_t some[100] = {};
      std::uint8_t buf[200];

      // RESET_STREAM with code 1 after some data.
      auto s1 = co_await open();
      CO_ASSERT_TRUE(s1.ok());
      CO_ASSERT_TRUE((co_await s1.value().write_all(some)).ok());
      auto r1 = co_await accept();
      CO_ASSERT_TRUE(r1.ok());
      s1.value().reset(1);
      Result<std::size_t, StreamError> got = std::size_t{0};
      for (int i = 0; i < 10; ++i) {
        got = co_await r1.value().read_some(buf);
        if (!got || got.value() == 0) break;
      }
      CO_ASSERT_TRUE(!got.ok());
      EXPECT_EQ(got.error().kind, StreamErrorKind::reset_by_peer);
      EXPECT_EQ(got.error().code, 1u);

      // A stream whose first frame is RESET_STREAM never carried anything: it is not
      // queued, and the next stream is the one accepted.
      auto s2 = co_await open();
      CO_ASSERT_TRUE(s2.ok());
      s2.value().reset(7);

      // STOP_SENDING with code 13 reaches the writer.
      auto s3 = co_await open();
      CO_ASSERT_TRUE(s3.ok());
      CO_ASSERT_TRUE((co_await s3.value().write_all(some)).ok());
      auto r3 = co_await accept();
      CO_ASSERT_TRUE(r3.ok());
      EXPECT_EQ(r3.value().id(), s3.value().id());
      r3.value().stop_sending(13);
      auto big = pattern(200'000, 4);
      Result<void, StreamError> w{};
      for (int i = 0; i < 50 && w.ok(); ++i) {
        auto step = co_await within(s3.value().write_all(big), std::chrono::seconds(5));
        CO_ASSERT_TRUE(step.has_value());
        w = std::move(*step);
      }
      CO_ASSERT_TRUE(!w.ok());
      EXPECT_EQ(w.error().kind, StreamErrorKind::stopped_by_peer);
      EXPECT_EQ(w.error().code, 13u);
      co_await shut(client, server);
    });
  }
}

// Under loss ngtcp2 sends again what a reset stream had in flight: those bytes must outlive
// the reset (AddressSanitizer reports it otherwise), and the connection carries on.
TEST(Streams, BytesSentBeforeAResetOutliveTheirRetransmissions) {
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto l = co_await link(io, config_with(small_windows(), 10, 5));
    CO_ASSERT_TRUE(l.has_value());
    for (unsigned i = 0; i < 5; ++i) {
      auto out = co_await l->peer.open_uni();
      CO_ASSERT_TRUE(out.ok());
      auto wrote = co_await within(out.value().write_all(pattern(80 * 1024, i)), std::chrono::seconds(10));
      CO_ASSERT_TRUE(wrote.has_value() && wrote->ok());
      co_await sleep_for(std::chrono::milliseconds(20));
      out.value().reset(7);
      co_await sleep_for(std::chrono::milliseconds(150));
    }
    auto out = co_await l->peer.open_bidi();
    CO_ASSERT_TRUE(out.ok());
    const auto data = pattern(50 * 1024, 99);
    CO_ASSERT_TRUE((co_await out.value().write_all(data)).ok());
    CO_ASSERT_TRUE(out.value().finish().ok());
    auto in = co_await within(l->local.accept_bidi(), std::chrono::seconds(5));
    CO_ASSERT_TRUE(in.has_value() && in->ok());
    auto got = co_await within(read_to_end(in->value()), std::chrono::seconds(10));
    CO_ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, data);
    co_await shut(l->client, l->server);
  });
}

TEST(Streams, FifthBidirectionalStreamWaitsUntilOneCloses) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, config_with(fast_transport()));
    auto client = make_endpoint(io, b.credentials, config_with(fast_transport()));
    auto pair = co_await connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    std::vector<Stream> open;
    std::uint8_t one[1] = {42};
    for (int i = 0; i < 4; ++i) {
      auto s = co_await pair.value().client.open_bidi();
      CO_ASSERT_TRUE(s.ok());
      CO_ASSERT_TRUE((co_await s.value().write_all(one)).ok());
      open.push_back(s.value());
    }
    auto fifth = co_await within(pair.value().client.open_bidi(), std::chrono::milliseconds(300));
    EXPECT_FALSE(fifth.has_value());
    // Finish the first stream in both directions; its credit comes back.
    auto in = co_await pair.value().server.accept_bidi();
    CO_ASSERT_TRUE(in.ok());
    CO_ASSERT_TRUE(open[0].finish().ok());
    auto got = co_await read_to_end(in.value());
    EXPECT_EQ(got.size(), 1u);
    CO_ASSERT_TRUE(in.value().finish().ok());
    auto back = co_await read_to_end(open[0]);
    EXPECT_TRUE(back.empty());
    auto now = co_await within(pair.value().client.open_bidi(), std::chrono::seconds(5));
    EXPECT_TRUE(now.has_value() && now->ok());
    co_await shut(client, server);
  });
}

// A receiver holds what it owes the peer back for a moment, to send it in one packet. With
// nothing of its own to send and no keep-alive due, its acknowledgements, the stream window
// its reads free and the place of an ended one-way stream must still go out of their own accord.
TEST(Streams, AReceiverThatSendsNothingStillAcknowledgesAndGivesCreditBack) {
  auto a = make_identity();
  auto b = make_identity();
  auto t = small_windows();
  t.keep_alive = std::chrono::milliseconds(30'000);
  t.idle_timeout = std::chrono::milliseconds(60'000);
  t.max_streams_uni = 1;
  for (std::size_t size : {std::size_t{1'000}, std::size_t{4 * t.stream_window}}) {
    SCOPED_TRACE(size);
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, a.credentials, config_with(t));
      auto client = make_endpoint(io, b.credentials, config_with(t));
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      const auto data = pattern(size, 7);
      using namespace asio::experimental::awaitable_operators;
      auto [sent, got] = co_await (within(send_all(pair.value().client, data), std::chrono::seconds(3)) &&
                                   within(receive_all(pair.value().server), std::chrono::seconds(3)));
      EXPECT_TRUE(sent.has_value() && *sent);
      EXPECT_TRUE(got.has_value() && *got == data);
      // The one place for a one-way stream comes back once the first one ended here.
      auto next = co_await within(pair.value().client.open_uni(), std::chrono::seconds(3));
      EXPECT_TRUE(next.has_value() && next->ok());
      co_await shut(client, server);
    });
  }
}

TEST(Streams, ThePeersStreamsAreAcceptedInTheOrderOfTheirIds) {
  auto a = make_identity();
  auto b = make_identity();
  for (bool bidi : {false, true}) {
    SCOPED_TRACE(bidi ? "bidirectional" : "unidirectional");
    // While `cut`, the client's packets are lost: the first stream's first frame arrives
    // only after the second stream's, once it is sent again.
    auto cut = std::make_shared<bool>(false);
    EndpointConfig client_config = fast_config();
    client_config.drop = [cut](bool outgoing, std::span<const std::uint8_t>) { return outgoing && *cut; };
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, a.credentials, fast_config());
      auto client = make_endpoint(io, b.credentials, client_config);
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      const std::uint8_t one[1] = {1};
      *cut = true;
      auto first = co_await open_stream(pair.value().client, bidi);
      CO_ASSERT_TRUE(first.ok());
      CO_ASSERT_TRUE((co_await first.value().write_all(one)).ok());
      co_await sleep_for(std::chrono::milliseconds(20));
      *cut = false;
      auto second = co_await open_stream(pair.value().client, bidi);
      CO_ASSERT_TRUE(second.ok());
      CO_ASSERT_TRUE((co_await second.value().write_all(one)).ok());
      for (const auto* expected : {&first.value(), &second.value()}) {
        auto in = co_await within(accept_stream(pair.value().server, bidi), std::chrono::seconds(3));
        CO_ASSERT_TRUE(in.has_value() && in->ok());
        EXPECT_EQ(in->value().id(), expected->id());
      }
      co_await shut(client, server);
    });
  }
}

TEST(Streams, EndpointCloseEndsEveryConnectionAndWaitsUntilIdle) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, config_with(fast_transport()));
    auto client = make_endpoint(io, b.credentials, config_with(fast_transport()));
    auto p1 = co_await connect(client, server);
    auto p2 = co_await connect(client, server);
    CO_ASSERT_TRUE(p1.ok() && p2.ok());
    server.close(15, "shutting down");
    co_await server.wait_idle();
    for (auto* conn : {&p1.value().client, &p2.value().client}) {
      auto info = co_await within(conn->closed(), std::chrono::seconds(5));
      CO_ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->kind, CloseKind::peer_application);
      EXPECT_EQ(info->code, 15u);
      EXPECT_EQ(info->reason, "shutting down");
    }
    auto after = co_await server.accept();
    EXPECT_FALSE(after.has_value());
    auto target = server.local_address();
    auto late = co_await within(client.dial(target), std::chrono::seconds(5));
    EXPECT_TRUE(!late.has_value() || !late->ok());
    co_await shut(client);
  });
}

TEST(Sealing, PacketsSealedAwayFromTheLoopReachEitherKindOfPeerAcrossKeyUpdates) {
  struct Case {
    const char* name;
    std::size_t client_threads;
    std::size_t server_threads;
    unsigned loss;  // a loss seam also turns segmentation offload off
    bool key_updates;
  };
  // Forced key updates under loss now and then leave both sides to their idle timeouts,
  // with the packets protected inside ngtcp2 as much as on threads: the loss case keeps
  // its keys.
  const Case cases[] = {
      {"both on threads", 2, 2, 0, true},
      {"client on the loop", 0, 2, 0, true},
      {"server on the loop", 2, 0, 0, true},
      {"both on threads, loss, one datagram a send", 1, 1, 5, false},
  };
  auto a = make_identity();
  auto b = make_identity();
  // Made before any connection: under a sanitizer on a busy machine, making them on the loop
  // held it past the idle timeout.
  const auto up = pattern(6'000'000, 1);
  const auto down = pattern(3'000'000, 2);
  // The transfers, not the idle timeout, are under test: at load 35 a sanitized loop went
  // without a turn for over 3 s right after the handshake, outside any flush or hand-off.
  TransportSettings transport = fast_transport();
  transport.idle_timeout = std::chrono::seconds(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int updates = 0;
    run(
        [&](asio::io_context& io) -> asio::awaitable<void> {
          // The client starts the updates: when both sides try, whichever ngtcp2 refuses
          // depends on timing.
          auto config = [&](std::size_t threads, unsigned seed, std::uint64_t update_bytes) {
            EndpointConfig e = config_with(transport, c.loss, seed);
            e.seal_threads = threads;
            e.key_update_bytes = update_bytes;
            e.key_update_started = [&updates] { ++updates; };
            return e;
          };
          auto server = make_endpoint(io, a.credentials, config(c.server_threads, 3, 0));
          auto client =
              make_endpoint(io, b.credentials, config(c.client_threads, 4, c.key_updates ? 512 * 1024 : 0));
          auto pair = co_await connect(client, server);
          CO_ASSERT_TRUE(pair.ok());
          using namespace asio::experimental::awaitable_operators;
          auto [got_up, got_down, sent_up, sent_down] =
              co_await (receive_all(pair.value().server) && receive_all(pair.value().client) &&
                        send_all(pair.value().client, up) && send_all(pair.value().server, down));
          const auto ended = pair.value().client.close_info();
          EXPECT_TRUE(sent_up && sent_down) << (ended ? ended->description() : "the connection is open");
          EXPECT_TRUE(got_up == up);
          EXPECT_TRUE(got_down == down);
          co_await shut(client, server);
        },
        std::chrono::seconds(60));
    // An update switches both directions to new keys; ngtcp2 allows the next one only some
    // probe timeouts after it, so how many more fit depends on the transfer's pace.
    if (c.key_updates) EXPECT_GE(updates, 1);
  }
}

TEST(Sealing, ATransferCutOffMidwayLeavesNoFlushWithASealingThread) {
  auto a = make_identity();
  auto b = make_identity();
  // Flushes are out on the sealing threads when the transfer ends: by an endpoint's close, or
  // by the loop's context going away with the connections still open.
  for (const bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "endpoint closed" : "context destroyed");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto config = [] {
        EndpointConfig e = config_with(fast_transport());
        e.seal_threads = 2;
        return e;
      };
      auto server = make_endpoint(io, a.credentials, config());
      auto client = make_endpoint(io, b.credentials, config());
      // Made before the handshake: making it holds the loop longer than the idle timeout under
      // a race-checking build.
      const auto data = pattern(16'000'000, 3);
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      asio::co_spawn(io, send_all(pair.value().client, data), asio::detached);
      auto in = co_await pair.value().server.accept_uni();
      CO_ASSERT_TRUE(in.ok());
      for (std::size_t got = 0; got < 1'000'000;) {
        auto chunk = co_await in.value().read_chunk();
        CO_ASSERT_TRUE(chunk.ok() && !chunk.value().empty());
        got += chunk.value().size();
      }
      if (close_first) {
        client.close(7, "cut off");
        co_await shut(client, server);
      }
    }, std::chrono::seconds(60));
  }
}

TEST(Sealing, ACloseFromAnotherThreadTakesEffectOnTheLoopMidFlush) {
  // A cancel may come from a thread other than the loop while the loop is flushing. The
  // close used to run on that thread and drop the flushes the loop was sending.
  const auto block = pattern(64 * 1024, 5);
  auto a = make_identity();
  auto b = make_identity();
  // Early, in the first flushes after the handshake, and at full speed; with packets sealed
  // on the loop and on threads.
  for (const auto& [sealing, when] : {std::pair<std::size_t, std::size_t>{0, 64 * 1024},
                                     {0, 2'000'000}, {2, 64 * 1024}, {2, 2'000'000}}) {
    const std::size_t threads = sealing;
    const std::size_t close_after = when;
    SCOPED_TRACE(testing::Message() << threads << " sealing threads, closed after " << close_after << " bytes");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      EndpointConfig config = config_with(fast_transport());
      config.seal_threads = threads;
      auto server = make_endpoint(io, a.credentials, config);
      auto client = make_endpoint(io, b.credentials, config);
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      std::atomic<bool> cut{false};
      Connection sender = pair.value().client;
      std::thread closer([&cut, sender]() mutable {
        cut.wait(false);
        sender.close(7, "cut off");
      });
      asio::co_spawn(io, write_until_closed(pair.value().client, block), asio::detached);
      auto in = co_await pair.value().server.accept_uni();
      std::optional<StreamError> ended;
      for (std::size_t got = 0; in.ok() && !ended;) {
        auto chunk = co_await in.value().read_chunk();
        if (!chunk) {
          ended = chunk.error();
        } else if ((got += chunk.value().size()) >= close_after && !cut.exchange(true)) {
          cut.notify_one();
        }
      }
      cut = true;
      cut.notify_one();
      closer.join();
      CO_ASSERT_TRUE(in.ok() && ended.has_value());
      EXPECT_EQ(ended->kind, StreamErrorKind::connection);
      EXPECT_EQ(ended->connection.kind, CloseKind::peer_application);
      EXPECT_EQ(ended->connection.code, 7u);
      EXPECT_EQ(ended->connection.reason, "cut off");
      co_await shut(client, server);
    }, std::chrono::seconds(60));
  }
}

}  // namespace
}  // namespace marn::quic::test
