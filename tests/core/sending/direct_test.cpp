// Direct sending on a node in the test's process: the request's checks, the record it
// registers, the ends before any data flows, and the connection step against real nodes on
// loopback.
#include "daemon/core/ops/transfers.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/sending/sending.h"

#include <gtest/gtest.h>


#include "daemon/core/node/core.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"
#include "tests/core/net/net_fixture.h"
#include "tests/support/sandbox.h"

namespace marn::sending {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;
using records::TransferState;

// A node that sends.
struct Sender {
  Sender(asio::io_context& io, std::shared_ptr<async::Clock> clock) : net(io, std::move(clock), false) {}
  const node::Node& node() const { return net.node(); }
  NetNode net;
};

// The record once the transfer has ended (bounded by real time).
asio::awaitable<records::TransferInfo> ended(const node::Node& node, const std::string& id) {
  // Polls snapshots about a millisecond apart, up to 5000 times, and sleeps in real time so that
  // it also moves on while a test's manual clock stands still. A transfer missing from the list
  // counts as a failure, not as an end.
  for (int i = 0; i < 5000; ++i) {
    auto ctl = transfer::transfer_list(node).find_transfer(id);
    if (!ctl) break;
    records::TransferInfo info = (*ctl)->snapshot();
    if (records::is_finished(info.state)) co_return info;
    co_await quic::test::sleep_for(1ms);
  }
  ADD_FAILURE() << "the transfer did not end";
  // The default record is in waiting_for_device, so the caller's check of the state fails as well.
  co_return records::TransferInfo{};
}

TEST(DirectSend, ChecksTheDeviceThenThePaths) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    const DeviceId known = net::test::fresh_device_id();
    a.pair_with(known);
    struct Case {
      DeviceId device;
      std::vector<std::string> paths;
      ErrorCode code;
      std::string message;
    };
    // The first case breaks both rules, with an unknown device and no paths, and the device's
    // error wins. In the third both notes/b and c are relative; the first is named. An empty
    // string counts as not absolute, so its message ends after the colon.
    const std::vector<Case> cases = {
        // The device is looked at before the paths.
        {net::test::fresh_device_id(), {}, ErrorCode::not_found, "this device is not in the trusted list"},
        {known, {}, ErrorCode::invalid_request, "nothing to send"},
        {known, {"/home/a", "notes/b", "c"}, ErrorCode::invalid_request, "not an absolute path: notes/b"},
        {known, {""}, ErrorCode::invalid_request, "not an absolute path: "},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      auto id = sending(a.node()).send(c.device, c.paths, std::nullopt);
      CO_ASSERT_TRUE(!id);
      EXPECT_EQ(id.error().code, c.code);
      EXPECT_EQ(id.error().message, c.message);
    }
    // A refused request leaves no record in the list.
    EXPECT_TRUE(transfer::transfer_list(a.node()).snapshot().empty());
    co_await quic::test::shut(a.endpoint());
  });
}

TEST(DirectSend, ADeviceWithoutAddressesEndsDirectUnavailable) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    Sender a(io, nullptr);
    const DeviceId known = net::test::fresh_device_id();
    a.net.pair_with(known);
    EXPECT_TRUE(co_await trust::trust(a.node()).rename_device(known, "Desk"));
    test::Sandbox box;
    std::vector<std::string> paths;
    // Each file holds one byte, so file_count and total_bytes both end at 25; the files are
    // counted although no connection comes about.
    for (int i = 0; i < 25; ++i) paths.push_back(box.write("f" + std::to_string(100 + i), "x").string());
    (void)a.net.take_events();

    auto id = sending(a.node()).send(known, paths, std::nullopt);
    CO_ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    // No co_await comes between send and this call, so the record has to be announced by the time
    // send returns.
    auto events = a.net.take_events();
    CO_ASSERT_TRUE(!events.empty());
    const auto* announced = std::get_if<records::TransferUpdated>(&events.front().payload);
    CO_ASSERT_TRUE(announced != nullptr);
    // The first announcement already carries connecting, attempt 1 and at most twenty names, with
    // the full number in item_count. A direct send belongs to no job.
    const records::TransferInfo& first = announced->transfer;
    EXPECT_EQ(first.transfer_id, *id);
    EXPECT_EQ(first.state, TransferState::connecting);
    EXPECT_EQ(first.direction, records::Direction::send);
    EXPECT_EQ(first.device_name, "Desk");
    EXPECT_EQ(first.item_count, 25u);
    EXPECT_EQ(first.items.size(), 20u);
    EXPECT_EQ(first.items.front(), "f100");
    EXPECT_EQ(first.attempts, 1u);
    EXPECT_EQ(first.job_id, std::nullopt);

    records::TransferInfo last = co_await ended(a.node(), *id);
    EXPECT_EQ(last.state, TransferState::direct_unavailable);
    CO_ASSERT_TRUE(last.error);
    EXPECT_EQ(last.error->code, ErrorCode::unreachable);
    EXPECT_EQ(last.error->message, "no address is known for this device");
    EXPECT_EQ(last.file_count, 25u);
    EXPECT_EQ(last.total_bytes, 25u);
    // Without an address there is nothing to dial, yet the attempt is noted for the device with an
    // empty address list and its status becomes unreachable.
    auto attempt = reach::reach(a.node()).last_attempt(known);
    CO_ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->purpose, records::AttemptPurpose::transfer);
    EXPECT_TRUE(attempt->addresses.empty());
    EXPECT_EQ(a.node().device(known)->last_status, identity::LastStatus::unreachable);
    co_await quic::test::shut(a.net.endpoint());
  });
}

TEST(DirectSend, CancelledWhileDiallingEndsCancelledHere) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    // This clock is never advanced, so the address's 8 s cannot run out and the cancel is what
    // ends the transfer.
    auto clock = std::make_shared<async::ManualClock>();
    Sender a(io, clock);
    const DeviceId known = net::test::fresh_device_id();
    a.net.pair_with(known);
    const net::test::SilentAddress silent;
    test::Sandbox box;

    auto id = sending(a.node()).send(known, {box.write("a.txt", "hello").string()}, silent.address());
    CO_ASSERT_TRUE(id);
    // The stop watch and the address's 8 s.
    CO_ASSERT_TRUE(co_await net::test::until_sleepers(*clock, 2));
    EXPECT_TRUE(ops::cancel_transfer(a.node(), *id));
    records::TransferInfo last = co_await ended(a.node(), *id);
    EXPECT_EQ(last.state, TransferState::cancelled);
    // A cancel is an end with an error code of its own, and by tells which side asked for it.
    EXPECT_EQ(last.by, records::Side::local);
    CO_ASSERT_TRUE(last.error);
    EXPECT_EQ(last.error->code, ErrorCode::cancelled);
    co_await quic::test::shut(a.net.endpoint());
  });
}

// Runs the connection step on its own, on a control made by hand instead of by send. The sender
// trusts the peer in both cases and only the other direction varies: with it a session opens,
// without it the step fails and the device is marked not_trusted.
TEST(ConnectForSend, OpensATransferSessionOrNotesWhyNot) {
  struct Case {
    const char* name;
    bool peer_trusts;
    std::optional<ErrorCode> error;
    identity::LastStatus status;
  };
  const std::vector<Case> cases = {
      {"trusted both ways", true, std::nullopt, identity::LastStatus::connected},
      {"the peer does not trust us", false, ErrorCode::not_trusted, identity::LastStatus::not_trusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
      NetNode a(io, nullptr, false);
      NetNode b(io);
      a.pair_with(b.id());
      if (c.peer_trusts) b.pair_with(a.id());
      const AddrPort at = b.addr_port();
      records::TransferInfo info;
      info.transfer_id = "00112233445566778899aabbccddeeff";
      info.device_id = b.id();
      info.state = TransferState::connecting;
      transfer::CtlPtr ctl = transfer::TransferCtl::make(info, a.node().clock().now());

      auto device = a.node().device(b.id());
      CO_ASSERT_TRUE(device);
      std::vector<AddrPort> addresses{at};
      auto session = co_await sending(a.node()).connect_device(ctl, *device, std::move(addresses));
      // The path and the attempt are noted in both cases, since the peer was reached even where
      // its trust was missing.
      EXPECT_EQ(ctl->snapshot().path, records::path_kind_of(at));
      EXPECT_EQ(a.node().device(b.id())->last_status, c.status);
      auto attempt = reach::reach(a.node()).last_attempt(b.id());
      CO_ASSERT_TRUE(attempt);
      EXPECT_EQ(attempt->purpose, records::AttemptPurpose::transfer);
      EXPECT_EQ(attempt->path, records::path_kind_of(at));
      if (c.error) {
        CO_ASSERT_TRUE(!session);
        EXPECT_EQ(session.error().code, *c.error);
      } else {
        CO_ASSERT_TRUE(session);
        // The session carries the peer's capabilities, and peer_withdraws follows from whether
        // withdraw is among them.
        EXPECT_EQ(session->session.peer.capabilities, b.node().capabilities());
        EXPECT_EQ(ctl->peer_withdraws.load(), session->session.peer.has_capability("withdraw"));
        // A successful connection leaves the address it used with the device record.
        EXPECT_EQ(a.node().device(b.id())->addresses, std::vector<AddrPort>{at});
        EXPECT_TRUE(ctl->conn_open());
      }
      // Takes the connection out of the control so that it is closed before the endpoints are
      // shut; the check allows for there being none.
      if (auto conn = ctl->take_conn()) conn->close(0, "");
      co_await quic::test::shut(a.endpoint(), b.endpoint());
    });
  }
}

}  // namespace
}  // namespace marn::sending
