// The node's port mapping on the manual clock against a scripted router on loopback: the
// grant and its renewal at half the lifetime, a renewal that fails, switching off while
// asking, and the release of a grant left behind by an earlier run.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/node/port_mapping.h"
#include "daemon/core/portmap/wire.h"
#include "tests/core/net/net_fixture.h"
#include "tests/core/portmap/scripted_router.h"
#include "tests/quic/quic_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/core/node/edit_settings.h"

namespace marn::node {
namespace {

using namespace std::chrono_literals;
using records::PortMappingState;
using test::Datagram;
namespace asio = boost::asio;

constexpr std::array<std::uint8_t, 4> kPublic = {81, 2, 3, 4};

// A PCP grant for `request` of `lifetime` at `external`.
Datagram pcp_grant(const Datagram& request, std::uint32_t lifetime, std::uint16_t external_port,
                   std::array<std::uint8_t, 4> external = kPublic) {
  // 60 bytes are the 24-byte PCP header and the 36 bytes of a MAP answer. Byte 1 is 129, the
  // response bit 128 plus opcode 1, and the result code in byte 3 stays 0, success.
  Datagram d(60);
  d[0] = 2;
  d[1] = 129;
  // Big-endian: 7200 is 0x1C20, so bytes 4 to 7 become 0, 0, 0x1C, 0x20.
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(lifetime >> (24 - 8 * i));
  // The range ends at 44 and so takes the suggested external port in bytes 42 and 43 along; the
  // granted port must be written after this copy.
  std::copy(request.begin() + 24, request.begin() + 44, d.begin() + 24);  // nonce, protocol, internal port
  d[42] = static_cast<std::uint8_t>(external_port >> 8);
  d[43] = static_cast<std::uint8_t>(external_port);
  // The 16-byte address field starts at 44 and holds the IPv4 address in mapped form: ten zeros,
  // two 0xFF, then the four bytes.
  d[54] = d[55] = 0xFF;
  std::copy(external.begin(), external.end(), d.begin() + 56);
  return d;
}

// A PCP release is a MAP request with lifetime 0, the field in bytes 4 to 7.
bool is_release(const Datagram& d) { return d.size() == 60 && d[4] == 0 && d[5] == 0 && d[6] == 0 && d[7] == 0; }

// Ties a node to a scripted router on one io context. A test calls start first, since node() and
// mapping() reach into optionals that it fills, then runs its steps as a coroutine through run.
// Two clocks are at work: lifetimes and retries follow the manual clock, which moves when a test
// advances it, while datagrams on loopback need real time.
class RouterPortMapping : public testing::Test {
protected:
  void start(test::ScriptedRouter::Script script) {
    // The router comes first because the node is given its address as the one to ask.
    router_.emplace(io_, std::move(script));
    const auto at = router_->address();
    node_.emplace(io_, clock_, false, AddrPort::v4(at.address().to_v4().to_bytes(), at.port()));
  }
  const node::Node& node() const { return node_->node(); }
  node::PortMapping& mapping() const { return port_mapping(node()); }
  std::uint16_t port() const { return mapping().map().internal_port(); }
  // Changes the stored setting; the tests then call reconcile_now to have the mapping follow it.
  void enable(bool on) {
    test::edit_settings(node(), [on](store::Settings& s) { s.port_mapping_enabled = on; });
  }

  // Runs `body` on the io context, bounded by real time.
  void run(std::function<asio::awaitable<void>()> body) {
    bool finished = false;
    asio::co_spawn(io_, body(), [&](std::exception_ptr) {
      finished = true;
      // The node's tasks and the router's socket may keep the context busy, so the end of the
      // steps has to stop it; otherwise run_for would last its full 30 seconds.
      io_.stop();
    });
    // A stopped context runs nothing until restarted, and a test may call run several times, once
    // per case for instance.
    io_.restart();
    io_.run_for(30s);
    EXPECT_TRUE(finished) << "the test's steps did not end";
  }

  // Lets the node's tasks and the router's socket move until `condition` holds (bounded).
  asio::awaitable<bool> until(std::function<bool()> condition) {
    // 1000 rounds of 2 ms give a condition at least two seconds of real time. The manual clock
    // stands still meanwhile, so waiting here triggers no renewal.
    for (int i = 0; i < 1000; ++i) {
      if (condition()) co_return true;
      co_await quic::test::sleep_for(2ms);
    }
    co_return condition();
  }
  asio::awaitable<bool> until_state(PortMappingState state) {
    co_return co_await until([&] { return mapping().status().state == state; });
  }
  asio::awaitable<void> stop() { co_await mapping().stop(); }

  std::size_t requests() const { return router_->requests().size(); }

  // Declared ahead of the router and the node, so that it is destroyed after both of them, which
  // hold on to it.
  asio::io_context io_;
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::optional<test::ScriptedRouter> router_;
  std::optional<net::test::NetNode> node_;
};

TEST_F(RouterPortMapping, GrantIsRenewedAtHalfItsLifetimeAndReleasedAtStop) {
  start([](const Datagram& d, std::size_t) -> std::vector<Datagram> {
    if (is_release(d)) return {pcp_grant(d, 0, 0)};
    return {pcp_grant(d, 7200, 40000)};
  });
  enable(true);
  run([&]() -> asio::awaitable<void> {
    co_await mapping().reconcile_now();
    EXPECT_TRUE(co_await until_state(PortMappingState::mapped));
    const records::PortMappingStatus status = mapping().status();
    EXPECT_EQ(status.protocol, records::PortMapProtocol::pcp);
    EXPECT_EQ(status.external_address, AddrPort::v4(kPublic, 40000));
    EXPECT_EQ(status.lifetime_secs, 7200u);
    // Equal to the full lifetime because the manual clock has not moved since the grant.
    EXPECT_EQ(status.lifetime_remaining_secs, 7200u);
    EXPECT_TRUE(status.enabled);
    EXPECT_TRUE(status.port_differs);
    EXPECT_FALSE(status.changed) << "the first grant of a run";
    EXPECT_EQ(status.gateway, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(mapping().mapped_external(), AddrPort::v4(kPublic, 40000));
    const auto note = mapping().map().read_note();
    CO_ASSERT_TRUE(note);
    EXPECT_EQ(note->external, "81.2.3.4:40000");
    EXPECT_EQ(note->lifetime_secs, 7200u);
    EXPECT_TRUE(note->nonce_bytes());

    // The worker must be asleep on the clock before it is advanced, or it would count its wait
    // from the later time.
    co_await net::test::until_sleepers(*clock_, 1);
    // Half of 7200 is 3600, so 3599 s is one second short of the renewal, and 7200 - 3599 leaves
    // the 3601 expected below.
    clock_->advance(3599s);
    co_await quic::test::sleep_for(20ms);
    EXPECT_EQ(requests(), 1u) << "nothing is asked before half the lifetime";
    EXPECT_EQ(mapping().status().lifetime_remaining_secs, 3601u);
    clock_->advance(1s);
    EXPECT_TRUE(co_await until([&] { return requests() == 2; }));
    // The renewal keeps the mapping's nonce.
    EXPECT_TRUE(std::equal(router_->requests()[0].begin() + 24, router_->requests()[0].begin() + 36,
                           router_->requests()[1].begin() + 24));

    co_await stop();
    EXPECT_EQ(mapping().status().state, PortMappingState::off);
    EXPECT_EQ(mapping().mapped_external(), std::nullopt);
    EXPECT_FALSE(mapping().map().read_note()) << "the note goes with the release";
    // The release is the third request, after the grant and the renewal. It may still be on its
    // way when stop has returned, hence the wait.
    EXPECT_TRUE(co_await until([&] { return requests() == 3; }));
    EXPECT_TRUE(is_release(router_->requests().back()));
  });
}

TEST_F(RouterPortMapping, RenewalWithoutAnswerFailsOnceWithoutFallingBack) {
  start([](const Datagram& d, std::size_t index) -> std::vector<Datagram> {
    if (index == 0) return {pcp_grant(d, 4, 47000, {100, 64, 0, 9})};
    if (is_release(d)) return {pcp_grant(d, 0, 0)};
    return {};
  });
  enable(true);
  run([&]() -> asio::awaitable<void> {
    co_await mapping().reconcile_now();
    EXPECT_TRUE(co_await until_state(PortMappingState::behind_another_nat)) << "a shared address is not public";
    co_await net::test::until_sleepers(*clock_, 1);
    clock_->advance(2s);  // half of 4 s
    // A step gives the socket real time first and then moves the clock by 500 ms, so a retry is
    // sent before its time-out is run down. Ten steps cover at most 5 s of the manual clock.
    for (int step = 0; step < 10 && mapping().status().state != PortMappingState::failed; ++step) {
      co_await quic::test::sleep_for(10ms);
      clock_->advance(500ms);
    }
    const records::PortMappingStatus status = mapping().status();
    EXPECT_EQ(status.state, PortMappingState::failed);
    CO_ASSERT_TRUE(status.last_error);
    EXPECT_EQ(status.last_error->code, ErrorCode::unreachable);
    EXPECT_EQ(status.last_error->message,
              "the router did not answer: it does not offer port mapping, or it is switched off there");
    EXPECT_EQ(requests(), 4u) << "one grant, then three PCP tries and no NAT-PMP";
    // An hour is far beyond the 4 s lifetime, so a renewal or retry still planned would show up as
    // a fifth request.
    clock_->advance(1h);
    co_await quic::test::sleep_for(20ms);
    EXPECT_EQ(requests(), 4u) << "a failed worker does not try again by itself";
    EXPECT_TRUE(mapping().map().read_note()) << "a failed worker leaves the note";
    co_await stop();
  });
}

TEST_F(RouterPortMapping, SwitchingOffWhileAskingStopsTheWorker) {
  // A silent router keeps the worker in `asking`, the state in which it is to be switched off.
  start([](const Datagram&, std::size_t) -> std::vector<Datagram> { return {}; });
  enable(true);
  run([&]() -> asio::awaitable<void> {
    co_await mapping().reconcile_now();
    EXPECT_TRUE(co_await until([&] { return requests() == 1; }));
    EXPECT_EQ(mapping().status().state, PortMappingState::asking);
    enable(false);
    co_await mapping().reconcile_now();
    const records::PortMappingStatus status = mapping().status();
    EXPECT_EQ(status.state, PortMappingState::off);
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(status.internal_port, port());
    // Moves the clock on so that a retry left behind by the stopped worker would come due and be
    // counted.
    clock_->advance(10s);
    co_await quic::test::sleep_for(20ms);
    EXPECT_EQ(requests(), 1u);
  });
  const auto events = node_->take_events();
  std::vector<PortMappingState> states;
  for (const records::Event& e : events) {
    if (const auto* s = std::get_if<records::PortMappingStatus>(&e.payload)) states.push_back(s->state);
  }
  // Comparing the whole list also rules out a repeated state and a `failed` in between.
  EXPECT_EQ(states, (std::vector<PortMappingState>{PortMappingState::asking, PortMappingState::off}));
}

TEST_F(RouterPortMapping, NoteOfAnEarlierRunIsReleasedWhenStillAliveThere) {
  start([](const Datagram& d, std::size_t) -> std::vector<Datagram> {
    if (is_release(d)) return {pcp_grant(d, 0, 0)};
    return {pcp_grant(d, 7200, 40000)};
  });
  const auto router = router_->address();
  const std::string gateway = "127.0.0.1:" + std::to_string(router.port());
  // Taken from the manual clock's wall time, the one the node is given, so that a note's age is
  // exact.
  const std::uint64_t now = async::unix_seconds(clock_->wall_now());
  // `released` expects one release request at the router, `deleted` expects the note file to be
  // gone afterwards.
  struct Case {
    const char* what;
    std::string note;
    bool released;
    bool deleted;
  };
  const auto note = [&](const std::string& gw, std::uint64_t granted_at, const std::string& nonce) {
    return "{\"gateway\": \"" + gw + "\", \"client\": \"127.0.0.1\", \"protocol\": \"pcp\", \"port\": 4000, " +
           "\"nonce\": \"" + nonce + "\", \"external\": \"81.2.3.4:4000\", \"granted_at\": " +
           std::to_string(granted_at) + ", \"lifetime_secs\": 1800}";
  };
  // 24 hex digits for the 12 nonce bytes; the first, 01, is looked for again at byte 24 of the
  // release.
  const std::string nonce = "0102030405060708090a0b0c";
  // "run out" sits on the boundary: granted at now - 1800 for 1800 s, it ends exactly now and is
  // no longer released. Notes that can be read as JSON with their keys are deleted whether
  // released or not; the two that cannot are left in place.
  const Case cases[] = {
      {"alive", note(gateway, now, nonce), true, true},
      {"run out", note(gateway, now - 1800, nonce), false, true},
      {"another router", note("127.0.0.2:5351", now, nonce), false, true},
      {"upper-case nonce", note(gateway, now, "0102030405060708090A0B0C"), false, true},
      {"not JSON", "{\"gateway\":", false, false},
      {"a key missing", "{\"gateway\": \"" + gateway + "\"}", false, false},
  };
  // With the setting off no new mapping is asked for, so a request counted below can come from the
  // note alone.
  enable(false);
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the note is complete on disk
    // before the node reads it.
    std::ofstream(mapping().map().note_path()) << c.note;
    const std::size_t before = requests();
    run([&]() -> asio::awaitable<void> {
      co_await mapping().reconcile_now();
      // Gives a release that should not have been sent the time to arrive and be counted.
      co_await quic::test::sleep_for(20ms);
    });
    EXPECT_EQ(requests() - before, c.released ? 1u : 0u) << c.what;
    if (c.released) {
      const Datagram& release = router_->requests().back();
      EXPECT_TRUE(is_release(release)) << c.what;
      // Byte 41 is the low byte of the internal port: 4000 is 0x0FA0, so 0xA0. The note's port is
      // used, not the node's present one.
      EXPECT_EQ(release[41], 4000 & 0xFF) << "the mapping's own port";
      EXPECT_EQ(release[24], 1) << "the mapping's own nonce";
    }
    EXPECT_EQ(std::filesystem::exists(mapping().map().note_path()), !c.deleted) << c.what;
    // Clears notes that were left in place, so the next case starts without one; removing a
    // missing file is no error.
    std::filesystem::remove(mapping().map().note_path());
  }
}

TEST_F(RouterPortMapping, ChangedTellsAnotherAddressFromTheOneBefore) {
  std::uint16_t external = 40000;
  // Captured by reference, so setting `external` later changes what the router grants next.
  start([&external](const Datagram& d, std::size_t) -> std::vector<Datagram> {
    if (is_release(d)) return {pcp_grant(d, 0, 0)};
    return {pcp_grant(d, 7200, external)};
  });
  enable(true);
  run([&]() -> asio::awaitable<void> {
    co_await mapping().reconcile_now();
    EXPECT_TRUE(co_await until_state(PortMappingState::mapped));
    EXPECT_FALSE(mapping().status().changed);
    external = 40001;
    co_await mapping().reconcile_now();
    EXPECT_TRUE(co_await until([&] { return mapping().status().external_address == AddrPort::v4(kPublic, 40001); }));
    EXPECT_TRUE(mapping().status().changed);
    // A renewal that keeps the new address keeps the mark.
    co_await net::test::until_sleepers(*clock_, 1);
    // Counted afresh because the number of requests up to here is not fixed by the test.
    const std::size_t before = requests();
    clock_->advance(3600s);
    // A new request alone shows only that the renewal was sent; the state must be `mapped` as
    // well.
    EXPECT_TRUE(co_await until([&] { return requests() > before && mapping().status().state == PortMappingState::mapped; }));
    EXPECT_TRUE(mapping().status().changed);
    co_await stop();
  });
}

}  // namespace
}  // namespace marn::node
