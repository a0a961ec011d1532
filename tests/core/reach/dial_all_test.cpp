// The internet path's pieces on loopback: which received candidates are worth a dial, the
// list this computer offers, dialing every address at once, and the punch datagrams.
#include "daemon/core/reach/dial_all.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "daemon/core/peer/tls.h"
#include "daemon/core/reach/candidates.h"
#include "daemon/core/reach/punch.h"
#include "tests/core/net/net_fixture.h"

namespace marn::reach {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;
using net::test::SilentAddress;

// For literals that are known to parse: the result is unwrapped without a check, so a mistyped
// address in a test ends up in value() instead of in an expectation.
AddrPort candidate_addr(std::string_view text) { return AddrPort::parse(text).value(); }

TEST(Candidates, OnlyAddressesADatagramCanReachAreDialable) {
  struct Case {
    std::string_view address;
    bool dialable;
  };
  const Case cases[] = {
      {"81.2.2.1:4000", true},
      {"192.168.20.2:4000", true},
      {"[2001:db8::7]:4000", true},
      {"[fe80::1%3]:4000", true},
      {"81.2.2.1:0", false},              // port 0
      {"0.0.0.0:4000", false},            // unspecified
      {"[::]:4000", false},
      {"224.0.0.251:5353", false},        // multicast
      {"239.255.255.250:1900", false},
      {"[ff02::fb]:5353", false},
      {"255.255.255.255:4000", false},    // broadcast
      {"[::ffff:224.0.0.1]:4000", false},  // mapped IPv4 judged as IPv4
      {"[::ffff:255.255.255.255]:4000", false},
      {"[::ffff:81.2.2.1]:4000", true},
  };
  // An expectation rather than an assertion, so one wrong row does not hide the rows after it; the
  // streamed address tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(is_dialable(candidate_addr(c.address)), c.dialable) << c.address;
}

TEST(Candidates, ReceivedListsKeepTheirOrderLoseTheUnusableAndStopAtEight) {
  std::vector<ServiceCandidate> received;
  received.push_back({candidate_addr("0.0.0.0:1"), false});
  received.push_back({candidate_addr("81.2.2.1:4000"), true});
  received.push_back({candidate_addr("224.0.0.1:4000"), false});
  for (int i = 1; i <= 10; ++i) received.push_back({candidate_addr("10.0.0." + std::to_string(i) + ":4000"), false});
  const std::vector<ServiceCandidate> usable = usable_candidates(received);
  ASSERT_EQ(usable.size(), kMostCandidates);
  // Compares the whole candidate, so the flag received with the address has to survive the
  // filtering too.
  EXPECT_EQ(usable[0], (ServiceCandidate{candidate_addr("81.2.2.1:4000"), true}));
  EXPECT_EQ(usable[1].addr, candidate_addr("10.0.0.1:4000"));
  EXPECT_EQ(usable.back().addr, candidate_addr("10.0.0.7:4000"));
}

// The outside address is also the second listening address. It must appear once, at the front and
// with its flag true, while the other two keep their listening order and carry false.
TEST(Candidates, OfferedListPutsThePublicAddressFirstAndEachAddressOnce) {
  const AddrPort outside = candidate_addr("81.2.1.1:4000");
  std::vector<AddrPort> listening{candidate_addr("192.168.10.2:4000"), outside, candidate_addr("[2001:db8::2]:4000")};
  EXPECT_EQ(offered_candidates(outside, listening),
            (std::vector<ServiceCandidate>{{outside, true},
                                           {candidate_addr("192.168.10.2:4000"), false},
                                           {candidate_addr("[2001:db8::2]:4000"), false}}));
  // Without the reflector: the listening addresses alone.
  EXPECT_EQ(offered_candidates(std::nullopt, {listening[0]}), (std::vector<ServiceCandidate>{{listening[0], false}}));
  // Makes 13 listening addresses, all different, with the outside one among them. Five must be cut
  // to get down to eight, and the outside address must not be one of them.
  for (int i = 1; i <= 10; ++i) listening.push_back(candidate_addr("10.0.0." + std::to_string(i) + ":4000"));
  const auto many = offered_candidates(outside, listening);
  ASSERT_EQ(many.size(), kMostCandidates);
  EXPECT_EQ(many.front(), (ServiceCandidate{outside, true}));
}

// The node, device and addresses are taken by value, so the coroutine owns them while it runs as a
// separate task. `out` is a reference: the caller must keep it alive until the task has ended, and
// reads an empty optional as "not ended yet".
asio::awaitable<void> dial_all_into(node::Node node, DeviceId device, std::vector<AddrPort> addresses,
                                    std::optional<Result<Dialed>>& out) {
  out.emplace(co_await reach::reach(node).dial_device(device, std::move(addresses)));
}

// Runs the dial in a task of its own until it ends, for at most 2 s of real time; meanwhile,
// with `advance`, the clock moves on by an address's limit every 20 ms.
asio::awaitable<Result<Dialed>> dial_in_task(asio::io_context& io, async::ManualClock& clock, const node::Node& node,
                                             DeviceId device, std::vector<AddrPort> addresses, bool advance) {
  // Declared before the task that writes to it through a reference, so it is destroyed after the
  // task handle.
  std::optional<Result<Dialed>> result;
  auto task = async::spawn_task(io.get_executor(), dial_all_into(node, device, std::move(addresses), result));
  // 100 rounds of 20 ms make the 2 s. The sleep is in real time because the loopback traffic needs
  // it; the manual clock alone would not let a datagram arrive.
  for (int i = 0; i < 100 && !task.is_finished(); ++i) {
    co_await quic::test::sleep_for(20ms);
    // Repeated in each round, because a wait that is parked after one advance is only ended by the
    // next.
    if (advance) clock.advance(kDialAddressLimit);
  }
  // ADD_FAILURE does not leave the coroutine, so the task is aborted here, as it still refers to
  // the local result, and the caller gets an error whose code matches none that these tests
  // expect.
  if (!result) {
    ADD_FAILURE() << "the dial did not end";
    task.abort();
    co_return MarnError::make(ErrorCode::internal, "no result");
  }
  co_return std::move(*result);
}

TEST(DialAll, TheDeviceAnswersWhileASilentAddressBeforeItStillWaits) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    // The clock never moves: a dial that waited its turn behind the silent address would
    // never end.
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock, false);
    NetNode b(io);
    SilentAddress silent;
    // The silent address comes first on purpose: with the clock standing still, only a dial that
    // does not wait for it can get to the second address.
    std::vector<AddrPort> addresses{silent.address(), b.addr_port()};
    Result<Dialed> result = co_await dial_in_task(io, *clock, a.node(), b.id(), std::move(addresses), false);
    CO_ASSERT_TRUE(result);
    EXPECT_EQ(result->address, b.addr_port());
    // The identity is read from the connection itself, which shows that the device answered and
    // not merely that something at its address did.
    auto answered = peer::peer_device_id(result->connection);
    EXPECT_TRUE(answered && *answered == b.id());
    // The dial hands over an open connection, so the test closes it before it shuts the endpoints.
    result->connection.close(0, "");
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

TEST(DialAll, AnotherKeyOutlastsALaterSilenceAndSilenceNamesAnAddress) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock, false);
    NetNode other(io);
    SilentAddress first, second;
    // An identity that none of the nodes here has, so an answer from `other` can only be a
    // mismatch.
    const DeviceId paired = net::test::fresh_device_id();
    // The mismatch ends its dial at once; the silence lasts until its limit.
    std::vector<AddrPort> wrong_then_silent{other.addr_port(), first.address()};
    Result<Dialed> mismatch = co_await dial_in_task(io, *clock, a.node(), paired, std::move(wrong_then_silent), true);
    CO_ASSERT_TRUE(!mismatch);
    // The silence fails after the mismatch, and must not replace it: a result that kept the last
    // failure would say unreachable here.
    EXPECT_EQ(mismatch.error().code, ErrorCode::identity_mismatch);

    std::vector<AddrPort> silent_both{first.address(), second.address()};
    Result<Dialed> silence = co_await dial_in_task(io, *clock, a.node(), paired, std::move(silent_both), true);
    CO_ASSERT_TRUE(!silence);
    EXPECT_EQ(silence.error().code, ErrorCode::unreachable);
    // Both addresses are dialed at once and reach the same limit together, so either one may be
    // named; the test accepts both.
    EXPECT_TRUE(silence.error().message == first.address().to_string() + " did not answer" ||
                silence.error().message == second.address().to_string() + " did not answer")
        << silence.error().message;

    std::vector<AddrPort> nothing;
    // Awaited directly, without the task and its 2 s bound, since with no address there is no wait
    // for the clock to end.
    Result<Dialed> none = co_await reach::reach(a.node()).dial_device(paired, std::move(nothing));
    CO_ASSERT_TRUE(!none);
    EXPECT_EQ(none.error(), no_address_answered());
    co_await quic::test::shut(a.endpoint(), other.endpoint());
  });
}

// An unspecified address among them is skipped: a datagram to it would reach this computer.
TEST(Punch, FiftyRoundsOfTheFourBytesFromTheQuicSocketToEveryDialableAddress) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock, false);
    const SilentAddress first, second, local;
    // Carries the port of `local`, so that a datagram sent to it by mistake would turn up there.
    // Another port would let the mistake go unseen.
    const AddrPort unspecified = AddrPort::v4({0, 0, 0, 0}, local.address().port);
    auto task = async::spawn_task(io.get_executor(),
                                  reach::reach(a.node()).punch({first.address(), unspecified, second.address()}));
    for (int round = 0; round < kPunchRounds; ++round) {
      // The clock may move only once the punch is parked in its gap. An advance made before that
      // would not count towards the wait, and the rounds would fall behind.
      CO_ASSERT_TRUE(co_await net::test::until_sleepers(*clock, 1));
      clock->advance(kPunchGap);
    }
    // Up to 1 s of real time for the task to finish after its last gap.
    for (int i = 0; i < 200 && !task.is_finished(); ++i) co_await quic::test::sleep_for(5ms);
    EXPECT_TRUE(task.is_finished());
    for (const SilentAddress* target : {&first, &second}) {
      const auto got = target->take();
      EXPECT_EQ(got.size(), static_cast<std::size_t>(kPunchRounds));
      for (const auto& datagram : got) {
        EXPECT_TRUE(std::ranges::equal(datagram.bytes, kPunchDatagram));
        // The source must be the endpoint's own address. A NAT mapping belongs to the socket that
        // sent the datagram, so one opened from another socket would not serve the QUIC
        // connection.
        EXPECT_EQ(datagram.from, a.addr_port());
      }
    }
    EXPECT_TRUE(local.take().empty());
    co_await quic::test::shut(a.endpoint());
  });
}

}  // namespace
}  // namespace marn::reach
