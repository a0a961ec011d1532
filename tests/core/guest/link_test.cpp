// Guest links between two nodes on loopback: the dialer proves the link and both sides attach
// it, a newer link replaces the older whose loss then changes nothing, and a listener that
// does not hold the session (or holds another key) makes the dialer end it.
#include "daemon/core/guests/link.h"

#include <gtest/gtest.h>

#include "daemon/core/guest/table.h"
#include "daemon/core/guests/end.h"
#include "tests/core/net/net_fixture.h"

namespace marn::guest {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;

// Both nodes store the session under this same id.
const std::string kSession(32, 'e');

// Places a session straight into a node's table, with no pairing. For a link to succeed, the two
// nodes need opposite dialer flags and the same key byte. An entry left under the id is replaced.
void put(const NetNode& at, const NetNode& other, bool dialer, std::uint8_t key_byte) {
  Session s;
  s.session_id = kSession;
  s.role = dialer ? records::GuestRole::guest : records::GuestRole::host;
  s.device_id = other.id();
  s.name = "other";
  s.os = "linux";
  s.addresses = {other.addr_port()};
  s.dialer = dialer;
  Bytes32 key{};
  key.fill(key_byte);
  s.key = SessionKey(key);
  s.created_at = 1;
  // Far enough ahead that the session does not expire during a test.
  s.expires_at = 4'000'000'000;
  GuestTable& table = at.node().inner().guests;
  std::lock_guard lock(table.mu);
  table.sessions.insert_or_assign(kSession, std::move(s));
}

// Gives nothing both for a missing session and for one without a link, so comparing with a number
// also checks that a link is attached.
std::optional<std::uint64_t> generation_of(const NetNode& at) {
  GuestTable& table = at.node().inner().guests;
  std::lock_guard lock(table.mu);
  auto it = table.sessions.find(kSession);
  if (it == table.sessions.end()) return std::nullopt;
  return it->second.link ? std::optional(it->second.link_generation) : std::nullopt;
}

// Takes the node's waiting events and returns the first end among them; the other events taken are
// lost to later calls.
std::optional<records::GuestEnded> ended(NetNode& at) {
  for (const records::Event& event : at.take_events())
    if (const auto* end = std::get_if<records::GuestEnded>(&event.payload)) return *end;
  return std::nullopt;
}

asio::awaitable<void> finish(NetNode& a, NetNode& b) {
  guest_end(a.node(), kSession, records::EndReason::ended_here, std::nullopt, false);
  guest_end(b.node(), kSession, records::EndReason::ended_here, std::nullopt, false);
  // Gives the work set off by the two ends time to run before the endpoints shut.
  co_await quic::test::sleep_for(50ms);
  co_await quic::test::shut(a.endpoint(), b.endpoint());
}

TEST(GuestLink, ANewerLinkReplacesTheOlderOnBothSides) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io);
    NetNode b(io);
    put(a, b, true, 7);
    put(b, a, false, 7);
    EXPECT_TRUE(co_await guest_connect(a.node(), kSession, kConnectLimit, false));
    // The listener's wait ends with the link its side attached.
    EXPECT_TRUE(co_await guest_connect(b.node(), kSession, kConnectLimit, false));
    EXPECT_EQ(generation_of(a), 1u);
    EXPECT_EQ(generation_of(b), 1u);
    const auto info = guest_info(b.node(), kSession);
    CO_ASSERT_TRUE(info);
    EXPECT_EQ(info->state, records::GuestState::ready);
    EXPECT_EQ(info->path, records::PathKind::lan);
    EXPECT_EQ(info->resume_until, std::nullopt);

    // A handle of its own, because the session's link is about to be replaced and the test still
    // has to see the old connection close.
    quic::Connection first;
    {
      // The inner scope releases the mutex before the next co_await; held across a suspension, it
      // could block other coroutines that need the table.
      std::lock_guard lock(a.node().inner().guests.mu);
      first = *a.node().inner().guests.sessions.at(kSession).link;
    }
    EXPECT_TRUE(co_await guest_connect(a.node(), kSession, kConnectLimit, false));
    const quic::CloseInfo replaced = co_await net::test::closed_within(first);
    EXPECT_EQ(replaced.reason, "replaced");
    // The dialer's connect can return before the listener has attached its side, so this polls for
    // up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && generation_of(b) != 2u; ++i) co_await quic::test::sleep_for(10ms);
    EXPECT_EQ(generation_of(a), 2u);
    EXPECT_EQ(generation_of(b), 2u);
    // The replaced link's watchers report their loss late: nothing changes.
    co_await quic::test::sleep_for(100ms);
    // The late loss belongs to generation 1 while the session is at 2, so both sides stay ready.
    EXPECT_EQ(guest_info(a.node(), kSession)->state, records::GuestState::ready);
    EXPECT_EQ(guest_info(b.node(), kSession)->state, records::GuestState::ready);
    EXPECT_FALSE(ended(a));
    co_await finish(a, b);
  });
}

TEST(GuestLink, AListenerWithoutTheSessionMakesTheDialerEndIt) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io);
    NetNode b(io);
    // 8 is a key that differs from the dialer's 7; 0 is no key but means that the listener gets no
    // session.
    for (std::uint8_t listener_key : {std::uint8_t{8}, std::uint8_t{0}}) {
      SCOPED_TRACE(listener_key ? "another key" : "no session");
      put(a, b, true, 7);
      if (listener_key) put(b, a, false, listener_key);
      EXPECT_FALSE(co_await guest_connect(a.node(), kSession, kConnectLimit, false));
      auto end = ended(a);
      CO_ASSERT_TRUE(end);
      // Both rounds expect the same reason, code and message, so the dialer is not told whether
      // the key or the session was missing.
      EXPECT_EQ(end->reason, records::EndReason::ended_by_peer);
      CO_ASSERT_TRUE(end->error);
      EXPECT_EQ(end->error->code, ErrorCode::not_trusted);
      EXPECT_EQ(end->error->message, "this device has no guest session with the other device");
      EXPECT_FALSE(guest_info(a.node(), kSession));
      // Clears the session with key 8; left in place, the second round would not test a listener
      // without one.
      guest_end(b.node(), kSession, records::EndReason::ended_here, std::nullopt, false);
      (void)b.take_events();
    }
    co_await finish(a, b);
  });
}

}  // namespace
}  // namespace marn::guest
