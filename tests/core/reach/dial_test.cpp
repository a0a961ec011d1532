// Dialing with a report: real nodes on loopback, a socket that never answers, and the 8 s per
// address on a manual clock.
#include "daemon/core/reach/reach.h"

#include <gtest/gtest.h>

#include "daemon/async/task.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/trust/trust.h"
#include "tests/core/net/net_fixture.h"

namespace marn::reach {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;
using net::test::SilentAddress;
using records::AttemptResult;

// Writes the report through `out`, which the caller has to keep alive until the task has ended.
asio::awaitable<void> dial_into(node::Node node, std::vector<AddrPort> addresses, std::optional<DeviceId> expected,
                                std::optional<DialReport>& out) {
  out.emplace(co_await reach::reach(node).dial_report(std::move(addresses), expected));
}

// Runs the dial in a task of its own and advances the clock by the address limit each time a
// wait for an address is parked, at most `silent` times.
asio::awaitable<DialReport> dial_through(asio::io_context& io, async::ManualClock& clock, const node::Node& node,
                                         std::vector<AddrPort> addresses, std::optional<DeviceId> expected,
                                         int silent) {
  std::optional<DialReport> report;
  auto task = async::spawn_task(io.get_executor(), dial_into(node, std::move(addresses), expected, report));
  // One pass for each silent address that the caller expects. An address that answers or fails by
  // itself needs no pass, since the clock has no part in it.
  for (int i = 0; i < silent; ++i) {
    // No parked wait within the helper's bound means there is nothing to advance, so the loop
    // stops and leaves the rest to the join.
    if (!co_await net::test::until_sleepers(clock, 1)) break;
    // Stops 1 ms short of the limit: at 7,999 ms the address must still be waited for, and the
    // last millisecond below has to end it. A single step of 8 s would also pass with a shorter
    // limit.
    clock.advance(kDialAddressLimit - 1ms);
    // Real time in which a dial that gave up too early would get to finish and be caught by the
    // check below.
    co_await quic::test::sleep_for(20ms);
    EXPECT_FALSE(task.is_finished()) << "the address was given up before its 8 s";
    clock.advance(1ms);
    // Lets the ended wait leave the clock, for up to 200 ms. Otherwise the next pass could take it
    // for the wait of the following address and advance too soon.
    for (int wait = 0; wait < 200 && clock.sleepers() > 0; ++wait) co_await quic::test::sleep_for(1ms);
  }
  (void)co_await task.join();
  if (!report) ADD_FAILURE() << "the dial did not end";
  // The fallback report has no addresses and an internal error, so the callers can go on to
  // compare it without testing for a missing report.
  co_return report ? std::move(*report) : DialReport{{}, MarnError::make(ErrorCode::internal, "no report")};
}

// Keeps the order and the number of the attempts, so one comparison also shows that no address was
// left out or listed twice.
std::vector<AttemptResult> results_of(const DialReport& report) {
  std::vector<AttemptResult> out;
  for (const records::AddressAttempt& entry : report.addresses) out.push_back(entry.result);
  return out;
}

TEST(DialReport, NoAddressIsUnreachableWithAnEmptyList) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    DialReport report = co_await reach::reach(a.node()).dial_report({}, net::test::fresh_device_id());
    EXPECT_TRUE(report.addresses.empty());
    CO_ASSERT_TRUE(!report.outcome);
    // Having nothing to try is still reported as a failed outcome with a message of its own; a
    // caller does not have to look at the empty list to notice it.
    EXPECT_EQ(report.outcome.error().code, ErrorCode::unreachable);
    EXPECT_EQ(report.outcome.error().message, "no address is known for this device");
    co_await quic::test::shut(a.endpoint());
  });
}

TEST(DialReport, GivesASilentAddressEightSecondsThenTakesTheDevice) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock, false);
    NetNode b(io);
    SilentAddress silent, later;
    const AddrPort device = b.addr_port();
    // The device stands between two silent addresses: the first shows that a silence does not end
    // the dial, the last that a success does.
    std::vector<AddrPort> addresses{silent.address(), device, later.address()};
    // One silent address is passed, so the clock moves by one limit. The device then answers in
    // real time, and the third address must not start a wait.
    DialReport report = co_await dial_through(io, *clock, a.node(), std::move(addresses), b.id(), 1);
    EXPECT_EQ(results_of(report), (std::vector<AttemptResult>{AttemptResult::no_answer, AttemptResult::connected,
                                                              AttemptResult::not_tried}));
    // Silence is told by the result alone; a message is kept for failures that have something to
    // add.
    EXPECT_EQ(report.addresses[0].message, std::nullopt);
    EXPECT_EQ(report.addresses[1].kind, records::path_kind_of(device));
    CO_ASSERT_TRUE(report.outcome);
    EXPECT_EQ(report.outcome->address, device);
    auto answered = peer::peer_device_id(report.outcome->connection);
    EXPECT_TRUE(answered && *answered == b.id());
    report.outcome->connection.close(0, "");
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

TEST(DialReport, AnotherKeyStaysTheFailureAndIsNotedWithTheKeySeen) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock, false);
    NetNode other(io);
    SilentAddress silent;
    const DeviceId paired = net::test::fresh_device_id();
    // Gives the node a record of this device for the failure to be noted on further down. The dial
    // itself gets the expected identity as an argument.
    a.pair_with(paired);
    const AddrPort wrong = other.addr_port();
    // The silent address is ended by the QUIC layer's own limit here: the clock cannot tell
    // its wait from the first address's.
    std::vector<AddrPort> addresses{wrong, silent.address()};
    DialReport report = co_await reach::reach(a.node()).dial_report(std::move(addresses), paired);
    // The mismatch does not stop the dial: the address after it is still tried and has its own
    // result.
    EXPECT_EQ(results_of(report),
              (std::vector<AttemptResult>{AttemptResult::identity_mismatch, AttemptResult::no_answer}));
    EXPECT_EQ(report.addresses[0].seen, other.id());
    EXPECT_EQ(report.addresses[1].message, std::nullopt);
    CO_ASSERT_TRUE(!report.outcome);
    // The last address failed by silence, yet the outcome keeps the mismatch. Reporting
    // unreachable would hide that another device answered.
    EXPECT_EQ(report.outcome.error().code, ErrorCode::identity_mismatch);
    EXPECT_EQ(report.outcome.error().message,
              "the device at this address is not the paired device (its identity key differs)");

    // Noting is a separate step after the dial. It takes the seen identity and its address from
    // the report and puts them on the paired device's record.
    reach::reach(a.node()).note_dial_failure(paired, report);
    auto device = a.node().device(paired);
    CO_ASSERT_TRUE(device && device->mismatch);
    EXPECT_EQ(device->last_status, identity::LastStatus::identity_mismatch);
    EXPECT_EQ(device->mismatch->device_id, other.id());
    EXPECT_EQ(device->mismatch->address, wrong);
    co_await quic::test::shut(a.endpoint(), other.endpoint());
  });
}

TEST(DialReport, WithoutAnExpectedDeviceAnyIdentityAnswers) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    NetNode b(io);
    std::vector<AddrPort> addresses{b.addr_port()};
    // With no expected identity there is nothing to compare, so a mismatch cannot occur, and the
    // caller has to read from the connection who answered.
    DialReport report = co_await reach::reach(a.node()).dial_report(std::move(addresses), std::nullopt);
    EXPECT_EQ(results_of(report), std::vector<AttemptResult>{AttemptResult::connected});
    CO_ASSERT_TRUE(report.outcome);
    auto answered = peer::peer_device_id(report.outcome->connection);
    EXPECT_TRUE(answered && *answered == b.id());
    report.outcome->connection.close(0, "");
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

TEST(DialReport, AnEndpointThatRefusesAtOnceNamesTheAddress) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    SilentAddress silent;
    // Shut before the dial, so the refusal comes from this computer's own endpoint, before the
    // silent address could play a part.
    co_await quic::test::shut(a.endpoint());
    std::vector<AddrPort> addresses{silent.address()};
    DialReport report = co_await reach::reach(a.node()).dial_report(std::move(addresses), net::test::fresh_device_id());
    EXPECT_EQ(results_of(report), std::vector<AttemptResult>{AttemptResult::failed});
    // The same text must stand in the address's entry and in the outcome. Unlike a silence, which
    // has no message, a refusal gives its reason after the address.
    const std::string message = silent.address().to_string() + ": the endpoint is closed";
    EXPECT_EQ(report.addresses[0].message, message);
    CO_ASSERT_TRUE(!report.outcome);
    EXPECT_EQ(report.outcome.error().code, ErrorCode::unreachable);
    EXPECT_EQ(report.outcome.error().message, message);
  });
}

TEST(DialReport, FailuresOtherThanAMismatchAreNotedUnreachable) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    const DeviceId paired = net::test::fresh_device_id();
    a.pair_with(paired);
    // An empty list is the quickest way to a failure that is not a mismatch: it needs neither a
    // peer nor the clock.
    DialReport report = co_await reach::reach(a.node()).dial_report({}, paired);
    // The two calls keep different things: this one sets the device's last status, the next stores
    // the whole attempt for last_attempt to return.
    reach::reach(a.node()).note_dial_failure(paired, report);
    reach::reach(a.node()).record_attempt(paired, records::AttemptPurpose::check, report);
    auto device = a.node().device(paired);
    CO_ASSERT_TRUE(device);
    EXPECT_EQ(device->last_status, identity::LastStatus::unreachable);
    auto attempt = reach::reach(a.node()).last_attempt(paired);
    CO_ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->purpose, records::AttemptPurpose::check);
    // No connection was made, so there is no path to record.
    EXPECT_EQ(attempt->path, std::nullopt);
    EXPECT_EQ(attempt->error, report.outcome.error());
    // The trusted list's save, left to the node's pool, ends before the node does.
    co_await a.node().core().tasks().join_all();
    co_await quic::test::shut(a.endpoint());
  });
}

}  // namespace
}  // namespace marn::reach
