// Held links and connection tests on real nodes over loopback: replacing, dropping and
// losing a link, a link kept by the keep-alive until its peer goes silent, and tests of a
// device with no address, a silent one (8 s on a manual clock), another device's key and the
// device itself.
#include "daemon/core/reach/reach.h"

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/ops/check.h"
#include "daemon/core/records/events.h"
#include "daemon/core/trust/trust.h"
#include "tests/core/net/net_fixture.h"

namespace marn::reach {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;
using records::ConnectState;

// Dials for real and leaves the link unheld, so that each test can decide when to call hold_link
// and with which path.
asio::awaitable<quic::Connection> connect(const NetNode& from, const NetNode& to) {
  std::vector<AddrPort> addresses{to.addr_port()};
  DialReport report = co_await reach::reach(from.node()).dial_report(std::move(addresses), to.id());
  EXPECT_TRUE(report.outcome);
  // The expectation above does not leave the coroutine, so a failed dial gives back a default-made
  // connection rather than reading an outcome that is not there.
  co_return report.outcome ? std::move(report.outcome->connection) : quic::Connection{};
}

// The "connect_updated" events taken so far, as (state, path) pairs.
std::vector<std::pair<ConnectState, std::optional<records::PathKind>>> connect_updates(NetNode& node) {
  std::vector<std::pair<ConnectState, std::optional<records::PathKind>>> out;
  // Taking empties the node's queue, so the events of other kinds are lost here. A test that calls
  // this repeatedly has to gather the results itself, as the loops below do.
  for (const records::Event& event : node.take_events()) {
    if (const auto* update = std::get_if<records::ConnectUpdate>(&event.payload)) {
      out.emplace_back(update->state, update->path);
    }
  }
  return out;
}

// Waits, bounded, for the next "device_checked".
asio::awaitable<std::optional<records::DeviceCheck>> next_check(NetNode& node) {
  // 1000 rounds of 10 ms give at most about 10 s of real time; an empty result means that no check
  // was reported.
  for (int i = 0; i < 1000; ++i) {
    for (const records::Event& event : node.take_events()) {
      // Returned by copy, since the batch goes away with the loop. Whatever followed in the same
      // batch is dropped, so only one connection test should be awaited at a time.
      if (const auto* check = std::get_if<records::DeviceCheck>(&event.payload)) co_return *check;
    }
    co_await quic::test::sleep_for(10ms);
  }
  co_return std::nullopt;
}

// Writes straight to the trusted list, without a dial. The device has to be paired first, as it is
// at each call here, or the expectation fails.
void give_address(const NetNode& node, const DeviceId& id, const AddrPort& address) {
  EXPECT_TRUE(node.node().core().trust().add_addresses(id, {address}));
}

TEST(HeldLinks, ANewerLinkReplacesTheOlderWhichStaysSilent) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    NetNode b(io);
    a.pair_with(b.id());
    // Two separate connections to the same device. Any events from making them are thrown away
    // below, so that the later count starts at the first hold_link.
    quic::Connection first = co_await connect(a, b);
    quic::Connection second = co_await connect(a, b);
    (void)a.take_events();

    reach::reach(a.node()).hold_link(b.id(), first, records::PathKind::lan);
    reach::reach(a.node()).hold_link(b.id(), second, records::PathKind::lan);
    // Holding the second link is what closes the first; the test does not close it itself. Code 0
    // with this reason tells the peer that it was replaced and not rejected.
    const quic::CloseInfo replaced = co_await net::test::closed_within(first);
    EXPECT_EQ(replaced.code, 0u);
    EXPECT_EQ(replaced.reason, "replaced");
    EXPECT_EQ(reach::reach(a.node()).link_path(b.id()), records::PathKind::lan);
    // One entry for the device, not two: the newer link takes the older one's place in the list.
    EXPECT_EQ(reach::reach(a.node()).connections(),
              (std::vector<std::pair<DeviceId, records::PathKind>>{{b.id(), records::PathKind::lan}}));
    // The device answered at b's address: remembered and connected.
    auto device = a.node().device(b.id());
    CO_ASSERT_TRUE(device);
    EXPECT_EQ(device->last_status, identity::LastStatus::connected);
    // Must hold before front() is called, which is undefined on an empty list. The test gave no
    // address for this device, so the one found here was learned from the connection.
    CO_ASSERT_TRUE(!device->addresses.empty());
    EXPECT_EQ(device->addresses.front(), b.addr_port());

    // Closing the held link from this side counts as losing it, as opposed to drop_link, and must
    // be reported.
    second.close(0, "");
    std::vector<std::pair<ConnectState, std::optional<records::PathKind>>> updates;
    // Waits up to about 5 s for the three updates: one for each hold_link and one for the loss.
    for (int i = 0; i < 500 && updates.size() < 3; ++i) {
      for (auto& update : connect_updates(a)) updates.push_back(update);
      co_await quic::test::sleep_for(10ms);
    }
    co_await quic::test::sleep_for(50ms);
    // A second look after 50 ms more. The loop above stops at three updates, so a late fourth,
    // such as a loss reported for the replaced link, would otherwise be missed.
    for (auto& update : connect_updates(a)) updates.push_back(update);
    // Only the link still held says it went.
    EXPECT_EQ(updates, (std::vector<std::pair<ConnectState, std::optional<records::PathKind>>>{
                           {ConnectState::connected, records::PathKind::lan},
                           {ConnectState::connected, records::PathKind::lan},
                           {ConnectState::disconnected, std::nullopt}}));
    EXPECT_EQ(reach::reach(a.node()).link_path(b.id()), std::nullopt);
    EXPECT_TRUE(reach::reach(a.node()).connections().empty());
    co_await reach::reach(a.node()).join_tasks();
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

TEST(HeldLinks, ADroppedLinkClosesWithCodeThreeAndNoEvent) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    NetNode b(io);
    a.pair_with(b.id());
    quic::Connection link = co_await connect(a, b);
    reach::reach(a.node()).hold_link(b.id(), link, records::PathKind::ipv4_direct);
    (void)a.take_events();
    // The events were taken just before this, so the "connected" of hold_link cannot be mistaken
    // for an event of the drop.
    reach::reach(a.node()).drop_link(b.id());
    const quic::CloseInfo dropped = co_await net::test::closed_within(link);
    // Differs from the 0 of a replaced link, so the peer can tell the two cases apart.
    EXPECT_EQ(dropped.code, 3u);
    EXPECT_EQ(reach::reach(a.node()).link_path(b.id()), std::nullopt);
    // An event that must not come cannot be waited for, so the test leaves 50 ms for a wrong one
    // to appear.
    co_await quic::test::sleep_for(50ms);
    EXPECT_TRUE(connect_updates(a).empty());
    // A device with no link at all.
    reach::reach(a.node()).drop_link(b.id());
    EXPECT_EQ(reach::reach(a.node()).link_path(net::test::fresh_device_id()), std::nullopt);
    co_await reach::reach(a.node()).join_tasks();
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

// A UDP relay on loopback between a dialer and `to` that can be made to drop everything, as a
// peer whose network went away without a word.
class SilenceableRelay {
  using Udp = asio::ip::udp;

public:
  // Both sockets bind to port 0, so the system picks free ports. `to` must be an IPv4 address. A
  // receive is started in each direction and its handler refers to this object, so the relay must
  // stay where it is while they run.
  SilenceableRelay(asio::io_context& io, const AddrPort& to)
      : front_(io, Udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        back_(io, Udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        to_(asio::ip::address_v4(to.ipv4()), to.port) {
    pump(front_, back_, true);
    pump(back_, front_, false);
  }
  // The address to dial in place of the peer's own. It is read from the socket, since the port is
  // known only after binding, and is to be asked for before close().
  AddrPort address() const {
    const Udp::endpoint at = front_.local_endpoint();
    return AddrPort::v4(at.address().to_v4().to_bytes(), at.port());
  }
  // The sockets stay open and go on receiving; only the forwarding stops. Closing them instead
  // could make the system answer with "port unreachable", which is not how a vanished network
  // looks.
  void silence() { silent_ = true; }
  // Both pending receives then complete with an error, which ends the two loops.
  void close() {
    front_.close();
    back_.close();
  }

private:
  // Handles one datagram and then starts itself again. Outbound, a datagram received on front_
  // leaves through back_ for to_, and its sender is kept in dialer_. The peer answers to back_,
  // and the inbound loop passes that on from front_ to dialer_, so each side sees only the relay.
  void pump(Udp::socket& from, Udp::socket& onward, bool outbound) {
    // Each direction has its own buffer and sender, because both receives are pending at the same
    // time.
    auto& buffer = outbound ? out_buffer_ : in_buffer_;
    auto& sender = outbound ? dialer_ : peer_;
    from.async_receive_from(
        asio::buffer(buffer), sender,
        [this, &from, &onward, outbound](boost::system::error_code error, std::size_t size) {
          // Comes before any use of a member: a receive cancelled by closing its socket still runs
          // its handler. Returning here also keeps the loop from starting again.
          if (error) return;
          const auto& bytes = outbound ? out_buffer_ : in_buffer_;
          boost::system::error_code ignored;
          // A failed send counts as a lost datagram, which QUIC recovers from, so the error is
          // dropped and the loop goes on.
          if (!silent_) onward.send_to(asio::buffer(bytes.data(), size), outbound ? to_ : dialer_, 0, ignored);
          // Only after the send, because the next receive writes into the same buffer.
          pump(from, onward, outbound);
        });
  }

  Udp::socket front_;
  Udp::socket back_;
  Udp::endpoint to_;
  // Filled by the first outbound datagram. The peer learns of back_ from that same datagram, so
  // its answers come after this is set.
  Udp::endpoint dialer_;
  Udp::endpoint peer_;
  // Room for one datagram per direction; one longer than 2048 bytes would not pass whole.
  std::array<std::uint8_t, 2048> out_buffer_{};
  std::array<std::uint8_t, 2048> in_buffer_{};
  bool silent_ = false;
};

TEST(HeldLinks, KeepAliveHoldsAnIdleLinkAndDropsOneWhosePeerWentSilent) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io, nullptr, false);
    NetNode b(io);
    a.pair_with(b.id());
    SilenceableRelay relay(io, b.addr_port());
    // The node dials the relay but expects b's identity. The relay passes the bytes on unchanged,
    // so the TLS handshake is still between the two nodes.
    std::vector<AddrPort> through_relay{relay.address()};
    DialReport report = co_await reach::reach(a.node()).dial_report(std::move(through_relay), b.id());
    CO_ASSERT_TRUE(report.outcome);
    reach::reach(a.node()).hold_link(b.id(), report.outcome->connection, records::PathKind::lan);
    (void)a.take_events();
    // Longer than the idle time-out (3 s) without a message: the keep-alive holds it.
    co_await quic::test::sleep_for(4500ms);
    EXPECT_EQ(reach::reach(a.node()).link_path(b.id()), records::PathKind::lan);
    // A link that was lost and made again in the meantime would show up here, even though
    // link_path alone looks right.
    EXPECT_TRUE(connect_updates(a).empty());

    // Drops both directions at once: the keep-alives no longer reach the peer and nothing comes
    // back, so the idle time-out is what ends the link.
    relay.silence();
    std::vector<std::pair<ConnectState, std::optional<records::PathKind>>> updates;
    // Allows about 10 s of real time, well beyond the 3 s idle time-out, and stops at the first
    // update.
    for (int i = 0; i < 1000 && updates.empty(); ++i) {
      for (auto& update : connect_updates(a)) updates.push_back(update);
      co_await quic::test::sleep_for(10ms);
    }
    EXPECT_EQ(updates, (std::vector<std::pair<ConnectState, std::optional<records::PathKind>>>{
                           {ConnectState::disconnected, std::nullopt}}));
    EXPECT_EQ(reach::reach(a.node()).link_path(b.id()), std::nullopt);
    EXPECT_TRUE(reach::reach(a.node()).connections().empty());
    // Ends the pending receives while the relay still exists.
    relay.close();
    co_await reach::reach(a.node()).join_tasks();
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

TEST(ConnectionTest, RefusedForAnUnknownDeviceAndWhileOneRuns) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock, false);
    net::test::SilentAddress silent;
    const DeviceId paired = net::test::fresh_device_id();
    // A refusal is returned by the call itself. An accepted test only starts here, and its result
    // comes later as a "device_checked" event.
    auto unknown = ops::check_device(a.node(), paired);
    CO_ASSERT_TRUE(!unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::not_found);
    EXPECT_EQ(unknown.error().message, "this device is not in the trusted list");

    a.pair_with(paired);
    give_address(a, paired, silent.address());
    CO_ASSERT_TRUE(ops::check_device(a.node(), paired));
    // The first test is surely still running: nothing is awaited between the two calls, and its
    // only address does not answer.
    auto busy = ops::check_device(a.node(), paired);
    CO_ASSERT_TRUE(!busy);
    EXPECT_EQ(busy.error().code, ErrorCode::busy);
    EXPECT_EQ(busy.error().message, "a connection test of this device is already running");

    // The silent address has its 8 s on the node's clock.
    CO_ASSERT_TRUE(co_await net::test::until_sleepers(*clock, 1));
    // Exactly one limit is enough, as the device has a single address.
    clock->advance(kDialAddressLimit);
    auto check = co_await next_check(a);
    CO_ASSERT_TRUE(check);
    EXPECT_FALSE(check->ok);
    CO_ASSERT_TRUE(check->error);
    EXPECT_EQ(check->error->code, ErrorCode::unreachable);
    EXPECT_EQ(check->error->message, silent.address().to_string() + " did not answer");
    EXPECT_EQ(check->reachability, records::Reachability::not_reachable);
    CO_ASSERT_TRUE(check->attempt);
    // Guards the index below, and shows that the one address was tried once.
    CO_ASSERT_TRUE(check->attempt->addresses.size() == 1);
    EXPECT_EQ(check->attempt->addresses[0].result, records::AttemptResult::no_answer);
    // Over: another may start.
    EXPECT_TRUE(ops::check_device(a.node(), paired));
    // The second test is also taken to its event before the tasks are joined, by moving the clock
    // instead of sitting out the silence.
    CO_ASSERT_TRUE(co_await net::test::until_sleepers(*clock, 1));
    clock->advance(kDialAddressLimit);
    EXPECT_TRUE(co_await next_check(a));
    co_await reach::reach(a.node()).join_tasks();
    co_await quic::test::shut(a.endpoint());
  });
}

TEST(ConnectionTest, NoAddressGivesItsExactEvent) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    // A manual clock keeps the attempt's time at a fixed value, so the whole line can be compared
    // as text.
    auto clock = std::make_shared<async::ManualClock>();
    NetNode a(io, clock, false);
    const DeviceId paired = net::test::fresh_device_id();
    a.pair_with(paired);
    // Having no address is no reason to refuse: the test is accepted, and the failure arrives as
    // an event like any other.
    CO_ASSERT_TRUE(ops::check_device(a.node(), paired));
    auto check = co_await next_check(a);
    CO_ASSERT_TRUE(check);
    auto line = records::event_line(records::Event(*check));
    CO_ASSERT_TRUE(line.ok());
    // Used twice in the expected line, since the attempt and the check itself carry the same
    // error.
    const std::string error = R"({"code":"unreachable","message":"no address is known for this device"})";
    // Compares the exact text a reader of the events gets: the keys are in alphabetical order, and
    // absent values are written as null instead of being left out.
    EXPECT_EQ(*line,
              R"({"data":{"address":null,"attempt":{"addresses":[],"at":1700000000,"error":)" + error +
                  R"(,"path":null,"purpose":"check"},"device_id":")" + paired.fmt() + R"(","error":)" + error +
                  R"(,"ok":false,"path":null,"reachability":"not_reachable"},"event":"device_checked","t":"evt"})");
    auto device = a.node().device(paired);
    CO_ASSERT_TRUE(device);
    // The connection test notes the failure on the device itself; nothing here calls
    // note_dial_failure.
    EXPECT_EQ(device->last_status, identity::LastStatus::unreachable);
    co_await reach::reach(a.node()).join_tasks();
    co_await quic::test::shut(a.endpoint());
  });
}

TEST(ConnectionTest, AnotherKeyIsAMismatchAndTheDeviceItselfIsReachedLocally) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    NetNode a(io);
    NetNode b(io);
    NetNode other(io);
    a.pair_with(b.id());
    b.pair_with(a.id());
    // Stores the third node's address under b's identity, so a real device answers there with the
    // wrong key.
    give_address(a, b.id(), other.addr_port());
    CO_ASSERT_TRUE(ops::check_device(a.node(), b.id()));
    auto mismatch = co_await next_check(a);
    CO_ASSERT_TRUE(mismatch && mismatch->error);
    EXPECT_FALSE(mismatch->ok);
    EXPECT_EQ(mismatch->error->code, ErrorCode::identity_mismatch);
    CO_ASSERT_TRUE(mismatch->attempt && mismatch->attempt->addresses.size() == 1);
    EXPECT_EQ(mismatch->attempt->addresses[0].result, records::AttemptResult::identity_mismatch);
    EXPECT_EQ(mismatch->attempt->addresses[0].seen, other.id());
    EXPECT_EQ(mismatch->reachability, records::Reachability::not_reachable);
    // The mismatch has to be on the record before the second half, or its absence at the end would
    // prove nothing.
    auto noted = a.node().device(b.id());
    CO_ASSERT_TRUE(noted && noted->mismatch);
    EXPECT_EQ(noted->mismatch->device_id, other.id());

    // The wrong address is not taken out first, so the second test has to succeed in spite of it
    // and of the mismatch already noted.
    give_address(a, b.id(), b.addr_port());
    CO_ASSERT_TRUE(ops::check_device(a.node(), b.id()));
    auto reached = co_await next_check(a);
    CO_ASSERT_TRUE(reached);
    // The message is printed only if there is one, because a successful check carries no error to
    // read from.
    EXPECT_TRUE(reached->ok) << (reached->error ? reached->error->message : "");
    EXPECT_EQ(reached->error, std::nullopt);
    EXPECT_EQ(reached->path, records::PathKind::lan);
    EXPECT_EQ(reached->address, b.addr_port());
    // The loopback address counts as the lan path, and a check that succeeds over it is rated as a
    // direct local reach.
    EXPECT_EQ(reached->reachability, records::Reachability::local_direct);
    auto device = a.node().device(b.id());
    CO_ASSERT_TRUE(device && !device->addresses.empty());
    // The address that answered must lead the list, although it was given after the wrong one.
    EXPECT_EQ(device->addresses.front(), b.addr_port());
    EXPECT_EQ(device->last_status, identity::LastStatus::connected);
    // Reaching the right device clears the earlier mismatch; otherwise the record would go on
    // showing a key conflict that is over.
    EXPECT_EQ(device->mismatch, std::nullopt);
    co_await reach::reach(a.node()).join_tasks();
    co_await quic::test::shut(other.endpoint());
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

}  // namespace
}  // namespace marn::reach
