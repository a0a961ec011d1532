// The datagram size search: packets grow to what the path carries, shrink again when it
// stops carrying them, and grow once more on a later search.
#include "daemon/quic/path_mtu.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>

#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

constexpr PathMtu::Nanos kMs = 1'000'000;

// A path that carries datagrams up to `mtu` bytes and loses larger ones without a word.
// Each step sends one packet of the search's size; data gets acknowledged once a packet gets
// through, since what was lost goes again at the current size. Steps are 10 ms apart; with a
// probe timeout set, a sender that hears nothing back waits for it, twice as long each time
// until an acknowledgement arrives, as QUIC's loss recovery does.
struct SimulatedPath {
  std::size_t mtu;
  PathMtu search;
  PathMtu::Nanos now = 0;
  std::uint64_t sent = 0;
  std::uint64_t settled = 0;
  PathMtu::Nanos probe_timeout = 0;
  PathMtu::Nanos stall = 30 * kMs;
  PathMtu::Nanos wait = 10 * kMs;

  explicit SimulatedPath(std::size_t carries, std::size_t upper) : mtu(carries) { search.start(now, upper); }

  void step() {
    now += wait;
    search.update(now, sent, settled, stall);
    const std::size_t size = search.size();
    search.packet_written(now, size, sent);
    sent += size;
    if (size <= mtu) {
      settled = sent;
      wait = 10 * kMs;
    } else if (probe_timeout > 0) {
      wait = wait < probe_timeout ? probe_timeout : 2 * wait;
    }
    search.update(now, sent, settled, stall);
  }
  // Steps until the size stays put for a second, within `limit`; the size then.
  std::size_t settle(PathMtu::Nanos limit = 20'000 * kMs) {
    const PathMtu::Nanos end = now + limit;
    std::size_t last = search.size();
    PathMtu::Nanos since = now;
    while (now < end && now - since < 1000 * kMs) {
      step();
      if (search.size() != last) {
        last = search.size();
        since = now;
      }
    }
    return last;
  }
};

TEST(PathMtuSearch, SettlesOnWhatThePathCarries) {
  struct Case {
    const char* name;
    std::size_t carries;
    std::size_t upper;
    std::size_t low;
    std::size_t high;
  } cases[] = {
      {"loopback: the transport's limit", 65'507, 8952, 8952, 8952},
      {"the route's limit", 1472, 1472, 1472, 1472},
      {"less than the route says", 1400, 8952, 1400 - 2 * PathMtu::kPrecision, 1400},
      {"just above the base", 1230, 8952, 1200, 1230},
      {"only the base", 1200, 8952, 1200, 1200},
      {"a route no larger than the base", 1500, 1000, 1200, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPath path(c.carries, c.upper);
    const std::size_t size = path.settle();
    EXPECT_GE(size, c.low);
    EXPECT_LE(size, c.high);
    // Data kept flowing: nothing stays unacknowledged at the settled size.
    path.step();
    EXPECT_EQ(path.sent, path.settled);
  }
}

TEST(PathMtuSearch, EachFailedSizeCostsItsOwnProbeTimeoutsOnly) {
  // A route that promises far more than the path carries: seven sizes fail on the way. Were
  // each failure followed straight by the next trial, no acknowledgement would arrive between
  // them, and the doubling timeouts would add up to some 14 s here instead of about 3.
  SimulatedPath path(1400, 8952);
  path.probe_timeout = 100 * kMs;
  path.stall = 3 * path.probe_timeout;
  const std::size_t size = path.settle();
  EXPECT_GE(size, 1400 - 2 * PathMtu::kPrecision);
  EXPECT_LE(size, 1400u);
  // settle() waits a second past the last change; a failure costs its stall and a timeout.
  EXPECT_LE(path.now, 1000 * kMs + 8 * (path.stall + path.probe_timeout));
}

TEST(PathMtuSearch, ABlackHoleFallsBackAndTheSearchWaitsAMinute) {
  SimulatedPath path(65'507, 8952);
  ASSERT_EQ(path.settle(), 8952u);
  path.mtu = 1400;
  const PathMtu::Nanos lost_at = path.now;
  for (int i = 0; i < 100 && path.search.size() != PathMtu::kBase; ++i) path.step();
  EXPECT_EQ(path.search.size(), PathMtu::kBase);
  EXPECT_LT(path.now - lost_at, 200 * kMs);
  // The base until the minute is over, then a search finds the new limit.
  while (path.now < lost_at + PathMtu::kBlackHoleWait - 100 * kMs) {
    path.step();
    ASSERT_EQ(path.search.size(), PathMtu::kBase);
  }
  const std::size_t again = path.settle();
  EXPECT_GE(again, 1400 - 2 * PathMtu::kPrecision);
  EXPECT_LE(again, 1400u);
}

TEST(PathMtuSearch, ASearchIsRepeatedTenMinutesAfterTheLastEnded) {
  SimulatedPath path(1400, 8952);
  const std::size_t first = path.settle();
  ASSERT_LE(first, 1400u);
  const PathMtu::Nanos ended = path.now;
  path.mtu = 65'507;
  while (path.now < ended + PathMtu::kResearchAfter - 2000 * kMs) {
    path.step();
    ASSERT_EQ(path.search.size(), first);
  }
  for (int i = 0; i < 1000 && path.search.size() == first; ++i) path.step();
  EXPECT_EQ(path.settle(), 8952u);
}

// What the client's packets meet on the way: datagrams larger than `carries` are lost, from
// the moment `cut_after` bytes have passed when set.
struct Path {
  std::size_t carries = std::numeric_limits<std::size_t>::max();
  std::size_t cut_to = 0;
  std::uint64_t cut_after = 0;
  std::uint64_t passed = 0;
  std::size_t largest = 0;
  std::deque<std::size_t> recent;  // sizes of the last datagrams that got through
};

asio::awaitable<std::uint64_t> count_to_end(Stream& s) {
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto r = co_await s.read_some(buf);
    if (!r || r.value() == 0) break;
    total += r.value();
  }
  co_return total;
}

TEST(PathMtuSearch, ConnectionsSendAsLargeAsThePathCarries) {
  auto a = make_identity();
  auto b = make_identity();
  struct Case {
    const char* name;
    std::size_t carries;
    std::size_t cut_to;  // 0: the path stays as it is
    std::size_t low;     // the sizes of the last datagrams that got through
    std::size_t high;
  } cases[] = {
      {"loopback", std::numeric_limits<std::size_t>::max(), 0, 8952, 8952},
      {"a path that carries less than its route", 1400, 0, 1400 - 2 * PathMtu::kPrecision, 1400},
      {"a path that stops carrying large datagrams", std::numeric_limits<std::size_t>::max(), 1300, 0,
       PathMtu::kBase},
  };
  constexpr std::size_t kBytes = 6 * 1024 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = std::make_shared<Path>();
    path->carries = c.carries;
    path->cut_to = c.cut_to;
    path->cut_after = c.cut_to > 0 ? kBytes / 3 : 0;
    EndpointConfig client_config = fast_config();
    client_config.drop = [path](bool outgoing, std::span<const std::uint8_t> d) {
      if (!outgoing) return false;
      if (path->cut_after > 0 && path->passed >= path->cut_after) path->carries = path->cut_to;
      if (d.size() > path->carries) return true;
      path->passed += d.size();
      path->largest = std::max(path->largest, d.size());
      path->recent.push_back(d.size());
      if (path->recent.size() > 100) path->recent.pop_front();
      return false;
    };
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, a.credentials, fast_config());
      auto client = make_endpoint(io, b.credentials, client_config);
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      auto out = co_await pair.value().client.open_uni();
      CO_ASSERT_TRUE(out.ok());
      auto send = [&]() -> asio::awaitable<bool> {
        const std::vector<std::uint8_t> chunk(256 * 1024, 0x5a);
        for (std::size_t sent = 0; sent < kBytes; sent += chunk.size()) {
          auto w = co_await out.value().write_all(chunk);
          if (!w.ok()) co_return false;
        }
        co_return out.value().finish().ok();
      };
      auto receive = [&]() -> asio::awaitable<std::uint64_t> {
        auto in = co_await pair.value().server.accept_uni();
        if (!in.ok()) co_return 0;
        co_return co_await count_to_end(in.value());
      };
      using namespace asio::experimental::awaitable_operators;
      auto both = co_await within(send() && receive(), std::chrono::seconds(15));
      CO_ASSERT_TRUE(both.has_value());
      EXPECT_TRUE(std::get<0>(*both));
      EXPECT_EQ(std::get<1>(*both), kBytes);
      co_await shut(client, server);
    });
    ASSERT_FALSE(path->recent.empty());
    // The last datagrams are data, acknowledgements and the close: the largest is a data packet.
    const std::size_t last = *std::max_element(path->recent.begin(), path->recent.end());
    EXPECT_GE(last, c.low);
    EXPECT_LE(last, c.high);
    EXPECT_LE(path->largest, 8952u);
  }
}

}  // namespace
}  // namespace marn::quic::test
