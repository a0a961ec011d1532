// Guest links between two nodes on loopback: the dialer proves the link and both sides attach
// it, a newer link replaces the older whose loss then changes nothing, a listener that does not
// hold the session (or holds another key) makes the dialer end it, and the listener punches
// while it waits; a send waiting for the first link ends with its session. The sweeper on the
// manual clock ends sessions that expired, ran out of their resume window or sat idle on a link.
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest_link/guest_link.h"

#include <algorithm>

#include <gtest/gtest.h>


#include "daemon/core/guest/guests.h"
#include "daemon/core/node/core.h"
#include "daemon/core/queue/outbox.h"
#include "daemon/core/reach/punch.h"
#include "daemon/core/transfer/transfer_list.h"
#include "tests/core/net/net_fixture.h"

namespace marn::guest_link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;

const std::string kSession(32, 'e');

void put(const NetNode& at, const NetNode& other, bool dialer, std::uint8_t key_byte,
         const std::string& session_id = kSession) {
  guest::Session s;
  s.session_id = session_id;
  s.role = dialer ? records::GuestRole::guest : records::GuestRole::host;
  s.device_id = other.id();
  s.name = "other";
  s.os = "linux";
  s.addresses = {other.addr_port()};
  s.dialer = dialer;
  guest::Bytes32 key{};
  key.fill(key_byte);
  s.key = guest::SessionKey(key);
  s.created_at = 1;
  s.expires_at = 4'000'000'000;
  guest::guest_table(at.node()).put(std::move(s));
}

std::optional<std::uint64_t> generation_of(const NetNode& at) {
  const std::optional<guest::Session> s = guest::guest_table(at.node()).find(kSession);
  if (!s) return std::nullopt;
  return s->link ? std::optional(s->link_generation) : std::nullopt;
}

template <class F>
void change(const NetNode& at, const std::string& session_id, F&& f) {
  guest::GuestTable& table = guest::guest_table(at.node());
  std::optional<guest::Session> s = table.find(session_id);
  ASSERT_TRUE(s);
  f(*s);
  table.put(std::move(*s));
}

std::optional<records::GuestEnded> ended(NetNode& at) {
  for (const records::Event& event : at.take_events())
    if (const auto* end = std::get_if<records::GuestEnded>(&event.payload)) return *end;
  return std::nullopt;
}

using Ends = std::vector<std::pair<std::string, records::EndReason>>;

void take_ends(NetNode& at, Ends& into) {
  for (const records::Event& event : at.take_events())
    if (const auto* end = std::get_if<records::GuestEnded>(&event.payload)) into.emplace_back(end->session_id, end->reason);
}

// Until something sleeps on the clock or the sweeper has ended (bounded by real time).
asio::awaitable<void> sweeper_parked(const async::ManualClock& clock, const guest::GuestTable& table) {
  for (int i = 0; i < 2000 && clock.sleepers() == 0 && table.sweeping(); ++i) co_await quic::test::sleep_for(1ms);
}

asio::awaitable<void> finish(NetNode& a, NetNode& b) {
  guest_link(a.node()).end(kSession, records::EndReason::ended_here, std::nullopt, false);
  guest_link(b.node()).end(kSession, records::EndReason::ended_here, std::nullopt, false);
  co_await quic::test::sleep_for(50ms);
  co_await quic::test::shut(a.endpoint(), b.endpoint());
}

TEST(GuestLink, ANewerLinkReplacesTheOlderOnBothSides) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io);
    NetNode b(io);
    put(a, b, true, 7);
    put(b, a, false, 7);
    EXPECT_TRUE(co_await guest_link(a.node()).connect(kSession, kConnectLimit, false));
    // The listener's wait ends with the link its side attached.
    EXPECT_TRUE(co_await guest_link(b.node()).connect(kSession, kConnectLimit, false));
    EXPECT_EQ(generation_of(a), 1u);
    EXPECT_EQ(generation_of(b), 1u);
    const auto info = guest::guests(b.node()).info(kSession);
    CO_ASSERT_TRUE(info);
    EXPECT_EQ(info->state, records::GuestState::ready);
    EXPECT_EQ(info->path, records::PathKind::lan);
    EXPECT_EQ(info->resume_until, std::nullopt);

    quic::Connection first;
    first = *guest::guest_table(a.node()).find(kSession).value().link;
    EXPECT_TRUE(co_await guest_link(a.node()).connect(kSession, kConnectLimit, false));
    const quic::CloseInfo replaced = co_await net::test::closed_within(first);
    EXPECT_EQ(replaced.reason, "replaced");
    for (int i = 0; i < 200 && generation_of(b) != 2u; ++i) co_await quic::test::sleep_for(10ms);
    EXPECT_EQ(generation_of(a), 2u);
    EXPECT_EQ(generation_of(b), 2u);
    // The replaced link's watchers report their loss late: nothing changes.
    co_await quic::test::sleep_for(100ms);
    EXPECT_EQ(guest::guests(a.node()).info(kSession)->state, records::GuestState::ready);
    EXPECT_EQ(guest::guests(b.node()).info(kSession)->state, records::GuestState::ready);
    EXPECT_FALSE(ended(a));
    co_await finish(a, b);
  });
}

TEST(GuestLink, AListenerWithoutTheSessionMakesTheDialerEndIt) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io);
    NetNode b(io);
    for (std::uint8_t listener_key : {std::uint8_t{8}, std::uint8_t{0}}) {
      SCOPED_TRACE(listener_key ? "another key" : "no session");
      put(a, b, true, 7);
      if (listener_key) put(b, a, false, listener_key);
      EXPECT_FALSE(co_await guest_link(a.node()).connect(kSession, kConnectLimit, false));
      auto end = ended(a);
      CO_ASSERT_TRUE(end);
      EXPECT_EQ(end->reason, records::EndReason::ended_by_peer);
      CO_ASSERT_TRUE(end->error);
      EXPECT_EQ(end->error->code, ErrorCode::not_trusted);
      EXPECT_EQ(end->error->message, "this device has no guest session with the other device");
      EXPECT_FALSE(guest::guests(a.node()).info(kSession));
      guest_link(b.node()).end(kSession, records::EndReason::ended_here, std::nullopt, false);
      (void)b.take_events();
    }
    co_await finish(a, b);
  });
}

// The dialer tries every address at once: a silent address or one that answers with another
// identity does not keep it from the listener's own, and the 8-second limits (on a clock that
// never moves here) need not run out first. With no address that leads to the listener the
// attempt fails and the session stays.
TEST(GuestLink, TheDialerTriesEveryAddressAtOnce) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock);
    NetNode b(io);
    NetNode stranger(io);
    const net::test::SilentAddress silent;
    struct Case {
      const char* what;
      std::vector<AddrPort> addresses;
      bool linked;
    } cases[] = {
        {"a silent address first", {silent.address(), b.addr_port()}, true},
        {"another device first", {stranger.addr_port(), silent.address(), b.addr_port()}, true},
        {"only another device", {stranger.addr_port()}, false},
        {"no address", {}, false},
    };
    char tag = 'a';
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string id(32, tag++);
      put(a, b, true, 7, id);
      put(b, a, false, 7, id);
      change(a, id, [&](guest::Session& s) { s.addresses = c.addresses; });
      EXPECT_EQ(co_await guest_link(a.node()).connect(id, kConnectLimit, false), c.linked);
      const auto info = guest::guests(a.node()).info(id);
      CO_ASSERT_TRUE(info);
      EXPECT_EQ(info->state, c.linked ? records::GuestState::ready : records::GuestState::connecting);
      guest_link(a.node()).end(id, records::EndReason::ended_here, std::nullopt, false);
      guest_link(b.node()).end(id, records::EndReason::ended_here, std::nullopt, false);
    }
    co_await finish(a, b);
    co_await quic::test::shut(stranger.endpoint());
  });
}

asio::awaitable<void> connect_into(node::Node node, std::string session_id, std::chrono::nanoseconds limit,
                                   std::optional<bool>& out) {
  out = co_await guest_link(node).connect(std::move(session_id), limit, false);
}

// While it waits, the listener punches from its QUIC socket towards the session's addresses,
// one round per gap on its clock, and stops once the wait ends: with the dialer's link, or at
// the limit.
TEST(GuestLink, TheListenerPunchesTowardsTheOtherUntilItsWaitEnds) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io);
    NetNode b(io, clock);
    const struct {
      const char* what;
      bool dialled;
    } cases[] = {{"the dialer's link arrives", true}, {"the limit passes", false}};
    char tag = 'p';
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string id(32, tag++);
      const net::test::SilentAddress towards;
      put(a, b, true, 7, id);
      put(b, a, false, 7, id);
      change(b, id, [&](guest::Session& s) { s.addresses = {towards.address()}; });
      // Past the third round, before the fourth: the punch is asleep when the limit comes.
      const auto limit = c.dialled ? std::chrono::nanoseconds(guest_link::kConnectLimit) : 3 * reach::kPunchGap + reach::kPunchGap / 2;
      const std::size_t idle = clock->sleepers();
      std::optional<bool> waited;
      auto listening = async::spawn_task(io.get_executor(), connect_into(b.node(), id, limit, waited));
      // The wait's limit and the punch's gap.
      for (int round = 0; round < 3; ++round) {
        CO_ASSERT_TRUE(co_await net::test::until_sleepers(*clock, idle + 2));
        clock->advance(reach::kPunchGap);
      }
      CO_ASSERT_TRUE(co_await net::test::until_sleepers(*clock, idle + 2));
      if (c.dialled) {
        EXPECT_TRUE(co_await guest_link(a.node()).connect(id, kConnectLimit, false));
      } else {
        clock->advance(reach::kPunchGap / 2);
      }
      for (int i = 0; i < 400 && !listening.is_finished(); ++i) co_await quic::test::sleep_for(5ms);
      EXPECT_EQ(waited, c.dialled);
      // Later gaps send nothing more.
      for (int i = 0; i < 10; ++i) {
        clock->advance(reach::kPunchGap);
        co_await quic::test::sleep_for(5ms);
      }
      const auto got = towards.take();
      EXPECT_EQ(got.size(), 4u);
      for (const auto& datagram : got) {
        EXPECT_TRUE(std::ranges::equal(datagram.bytes, reach::kPunchDatagram));
        EXPECT_EQ(datagram.from, b.addr_port());
      }
      guest_link(a.node()).end(id, records::EndReason::ended_here, std::nullopt, false);
      guest_link(b.node()).end(id, records::EndReason::ended_here, std::nullopt, false);
      (void)a.take_events();
      (void)b.take_events();
    }
    co_await finish(a, b);
  });
}

// Three sessions that end at +5 s (its lifetime), +10 s (its resume window) and +600 s (idle
// on a live link): the sweeper ends them in that order, tells the other side of the linked
// one, and stops once the table is empty.
TEST(GuestSweeper, EndsTheExpiredThenThePastTheirWindowThenTheIdle) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock);
    NetNode b(io);
    const std::uint64_t wall = async::unix_seconds(clock->wall_now());
    const std::string expiring(32, '1');
    const std::string interrupted(32, '2');
    put(a, b, false, 7);
    put(b, a, true, 7);
    CO_ASSERT_TRUE(co_await guest_link(b.node()).connect(kSession, kConnectLimit, false));
    for (int i = 0; i < 200 && !generation_of(a); ++i) co_await quic::test::sleep_for(10ms);
    CO_ASSERT_TRUE(generation_of(a) == 1u);
    put(a, b, false, 7, expiring);
    change(a, expiring, [&](guest::Session& s) { s.expires_at = wall + 5; });
    put(a, b, false, 7, interrupted);
    change(a, interrupted, [&](guest::Session& s) {
      s.state = records::GuestState::interrupted;
      s.resume_until = wall + 10;
    });
    (void)a.take_events();
    guest_link(a.node()).start_sweeper();

    // One second at a time, as the sweeper sleeps; the table empties within 602 of them.
    guest::GuestTable& table = guest::guest_table(a.node());
    Ends order;
    for (int round = 0; round < 2000 && table.sweeping(); ++round) {
      co_await sweeper_parked(*clock, table);
      clock->advance(1s);
      co_await quic::test::sleep_for(1ms);
      take_ends(a, order);
    }
    for (int i = 0; i < 200 && order.size() < 3; ++i) {
      co_await quic::test::sleep_for(10ms);
      take_ends(a, order);
    }
    const Ends expected = {{expiring, records::EndReason::expired},
                           {interrupted, records::EndReason::resume_window_over},
                           {kSession, records::EndReason::idle}};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(table.sweeping());
    // The other side hears of the idle end.
    std::optional<records::GuestEnded> there;
    for (int i = 0; i < 200 && !there; ++i) {
      there = ended(b);
      if (!there) co_await quic::test::sleep_for(10ms);
    }
    CO_ASSERT_TRUE(there);
    EXPECT_EQ(there->reason, records::EndReason::ended_by_peer);
    co_await finish(a, b);
  });
}

// A send waiting for the session's first link ends with the session, never attempted and its
// text's outbox folder gone: cancelled when the session ends, failed when it is gone without a
// stop (which is no broken link to wait past).
TEST(GuestSend, ASendWaitingForALinkEndsWithItsSession) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    NetNode b(io, nullptr, false);
    struct Case {
      const char* name;
      bool ended;  // ended here, else taken out of the table without a stop
      records::TransferState state;
      std::string error;
    };
    const Case cases[] = {
        {"ended", true, records::TransferState::cancelled, "cancelled"},
        {"gone", false, records::TransferState::failed, "the guest session has ended"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      put(a, b, false, 1);
      auto id = guest_link(a.node()).send(kSession, SendText{.text = "hello", .hint = std::nullopt, .clipboard = false},
                                          false);
      CO_ASSERT_TRUE(id);
      const std::filesystem::path outbox = queue::outbox_folder(a.node().core().data_dir(), *id);
      EXPECT_TRUE(std::filesystem::exists(outbox));
      // Ended once the send holds the session's turn, so that it ends waiting for the link.
      for (int i = 0; i < 2000 && !guest::guest_table(a.node()).find(kSession)->send_lock.is_locked(); ++i) {
        co_await quic::test::sleep_for(1ms);
      }
      if (c.ended) {
        guest_link(a.node()).end(kSession, records::EndReason::ended_here, std::nullopt, false);
      } else {
        (void)guest::guest_table(a.node()).take(kSession);
        guest::guest_table(a.node()).notify_changed();
      }
      records::TransferInfo info;
      for (int i = 0; i < 2000 && !records::is_finished(info.state); ++i) {
        co_await quic::test::sleep_for(1ms);
        info = (*transfer::transfer_list(a.node()).find_transfer(*id))->snapshot();
      }
      EXPECT_EQ(info.state, c.state);
      EXPECT_EQ(info.error ? info.error->message : "", c.error);
      EXPECT_EQ(info.attempts, 0u);
      EXPECT_FALSE(std::filesystem::exists(outbox));
    }
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

}  // namespace
}  // namespace marn::guest_link
