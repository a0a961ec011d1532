/*
 * Tests the WebSocket connection to the pairing service: which addresses may be dialled, how TLS
 * and the upgrade can fail, what the first message must be, and what recv and close do. The
 * fixture drives the client on its own io_context, and PairingService answers over loopback,
 * either normally or by a script. Limits in the client run on a manual clock, so timeouts are
 * reached by moving that clock and not by waiting. Most failures are checked by their SignalError
 * kind.
 */
#include "daemon/rendezvous/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/rendezvous/io_run.h"
#include "tests/support/pairing_service.h"

namespace marn::rendezvous {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using marn::test::PairingService;
using marn::test::PairingServiceOptions;
using marn::test::ServicePeer;
using test::run_io;
// The reply limit given to connect. The fixture's step of 11 seconds is chosen to pass it in one
// go.
constexpr auto kReply = std::chrono::seconds(10);

TEST(UrlAllowed, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"wss://a", true},
      {"wss://", false},
      {"wss:///path", true},
      {"wss://pairing.example/v1?x=1", true},
      {"ws://localhost", true},
      {"ws://localhost:8080/path", true},
      {"ws://127.0.0.1:9000", true},
      {"ws://127.200.0.1/path", true},
      {"ws://[::1]:9000/path", true},
      {"ws://[::1", true},
      {"ws://[0:0:0:0:0:0:0:1]:1", true},
      {"ws://LOCALHOST", false},
      {"ws://localhost.", false},
      {"ws://10.0.0.1", false},
      {"ws://::1", false},
      {"ws://[::ffff:127.0.0.1]:80", false},
      {"ws://127.0.0.01", false},
      {"ws://127.1", false},
      {"ws://user@localhost", false},
      {"http://localhost", false},
      {"WSS://a", false},
      {"ws:/", false},
      {"ws://", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(transport::url_allowed(url), allowed) << url;
  }
}

TEST(Transport, RootsAreCompiledIn) { EXPECT_GT(transport::compiled_root_count(), 100u); }

class TransportTest : public ::testing::Test {
protected:
  // Set advance_when_idle when the service is going to stay silent. The manual clock does not move
  // by itself, so without it such a connect would never time out.
  SignalResult<Conn> connect(const std::string& url, TrustAnchors anchors = {}, bool advance_when_idle = false) {
    return run_io(
        io_, Conn::connect(url, kReply, clock_, std::move(anchors)), [&] {
          // Moves the clock only when something sleeps on it. Otherwise the time could pass before
          // the client has set its timer.
          if (advance_when_idle && clock_.sleepers() > 0) clock_.advance(std::chrono::seconds(11));
        });
  }
  SignalResult<ServerMsg> recv(Conn& conn) { return run_io(io_, conn.recv()); }

  asio::io_context io_;
  async::ManualClock clock_;
};

TEST_F(TransportTest, ConnectsAndTalksToTheService) {
  PairingService service;
  auto conn = connect(service.url());
  ASSERT_TRUE(conn) << conn.error().to_marn().message;
  ASSERT_TRUE(run_io(io_, conn->send(ClientMsg{client::Create{}})));
  auto created = recv(*conn);
  ASSERT_TRUE(created);
  ASSERT_NE(created->get<server::Created>(), nullptr);
  EXPECT_EQ(created->get<server::Created>()->ttl_ms, 600000u);
  // close sends the close frame and waits for the answer, with its limit on the manual clock. The
  // loop below uses real time, up to 400 times 5 ms or 2 seconds, because the service does not
  // follow that clock.
  run_io(io_, conn->close(clock_));
  // The service counts the close frame when its read ends, just after it answered it.
  for (int i = 0; i < 400 && service.close_frames() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(service.close_frames(), 1u);
}

TEST_F(TransportTest, TlsWithTheTestAuthority) {
  PairingService service({.tls = true});
  auto conn = connect(service.url(), {service.ca_pem()});
  ASSERT_TRUE(conn) << conn.error().to_marn().message;
  // Messages both ways and the closing handshake, all through the TLS session.
  ASSERT_TRUE(run_io(io_, conn->send(ClientMsg{client::Create{}})));
  auto created = recv(*conn);
  ASSERT_TRUE(created);
  EXPECT_NE(created->get<server::Created>(), nullptr);
  run_io(io_, conn->close(clock_));
  for (int i = 0; i < 400 && service.close_frames() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(service.close_frames(), 1u);
  // The name checked is the address's host: 127.0.0.1 is in the certificate too.
  const std::string port = service.url().substr(service.url().rfind(':'));
  // The cut starts at the last colon and keeps it, so the port can be put behind another host.
  // This connection shows that an IP address is matched against the certificate as well as a name.
  EXPECT_TRUE(connect("wss://127.0.0.1" + port, {service.ca_pem()}));
}

TEST_F(TransportTest, TlsRefusals) {
  PairingService service({.tls = true});
  PairingService elsewhere({.tls = true, .host = "127.0.0.2"});
  PairingService plain;
  const auto port_of = [](const PairingService& s) { return s.url().substr(s.url().rfind(':')); };
  struct Case {
    const char* what;
    std::string url;
    std::string anchor;
  };
  // Each case spoils one thing and leaves the rest in order. In the name case, for example, the
  // anchor is the right one for that service, so the refusal can only come from the address.
  const Case cases[] = {
      // Without the test anchor the certificate chains to no public root.
      {"no anchor", service.url(), ""},
      // Another authority's anchor does not vouch for this one's certificate.
      {"another authority", service.url(), elsewhere.ca_pem()},
      // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
      {"another name", "wss://127.0.0.2" + port_of(elsewhere) + "/pair", elsewhere.ca_pem()},
      // A service without TLS answers no handshake.
      {"no TLS", "wss://127.0.0.1" + port_of(plain) + "/pair", service.ca_pem()},
  };
  // A failed TLS setup has no kind of its own: the caller sees unreachable, the same as for a
  // service that is not there.
  for (const Case& c : cases) {
    auto refused = connect(c.url, {c.anchor});
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().kind(), SignalError::Kind::unreachable) << c.what;
  }
}

TEST_F(TransportTest, RefusedAddressesAndUpgrades) {
  // The address is turned down by the rule in the table above, which gives a kind of its own,
  // apart from unreachable.
  EXPECT_EQ(connect("ws://10.0.0.1/").error().kind(), SignalError::Kind::bad_address);
  // Two HTTP statuses keep their meaning when the upgrade is refused, 429 as rate_limited and 503
  // as busy. 404 stands for the others and becomes unreachable.
  const std::pair<int, SignalError::Kind> statuses[] = {{429, SignalError::Kind::rate_limited},
                                                        {503, SignalError::Kind::busy},
                                                        {404, SignalError::Kind::unreachable}};
  for (const auto& [status, kind] : statuses) {
    PairingService service({.upgrade_status = status});
    auto conn = connect(service.url());
    ASSERT_FALSE(conn) << status;
    EXPECT_EQ(conn.error().kind(), kind) << status;
  }
  PairingService nobody;
  const std::string port = nobody.url().substr(nobody.url().rfind(':'));
  // Nothing listens on port 1 of loopback.
  EXPECT_EQ(connect("ws://127.0.0.1:1/").error().kind(), SignalError::Kind::unreachable);
}

TEST_F(TransportTest, TheFirstMessageMustBeWelcomeVersionOne) {
  PairingService newer({.welcome_version = 2});
  EXPECT_EQ(connect(newer.url()).error().kind(), SignalError::Kind::unreachable);
  // Before the welcome even a readable busy error counts as unreachable. After the welcome, recv
  // reports the same message as busy, as a later test shows.
  PairingService busy_first({.script = [](ServicePeer& peer) -> awaitable<void> {
    co_await peer.send_text(R"({"t":"error","code":"busy"})");
    co_await peer.read_text();
  }});
  EXPECT_EQ(connect(busy_first.url()).error().kind(), SignalError::Kind::unreachable);
  PairingService silent({.script = [](ServicePeer& peer) -> awaitable<void> { co_await peer.read_text(); }});
  // The service sends nothing, so this ends when the clock jumps 11 seconds, past the 10 allowed
  // for a reply.
  EXPECT_EQ(connect(silent.url(), {}, true).error().kind(), SignalError::Kind::unreachable);
}

// A welcome, then what the script sends next.
awaitable<void> welcome(ServicePeer& peer) { co_await peer.send_text(R"({"t":"welcome","v":1,"hole_punching":false})"); }

TEST_F(TransportTest, WhatRecvMakesOfServerMessages) {
  PairingService service({.script = [](ServicePeer& peer) -> awaitable<void> {
    co_await welcome(peer);
    co_await peer.ping();
    co_await peer.send_text(R"({"t":"joined"})");
    co_await peer.send_text(R"({"t":"error","code":"busy"})");
    co_await peer.send_text(R"({"t":"error","code":"unavailable"})");
    co_await peer.send_text(R"({"t":"error","code":"rate_limited"})");
    co_await peer.send_text(R"({"t":"error","code":"bad_request"})");
    co_await peer.send_text(R"({"t":"relay","data":"AAE="})");
    // 16,383 bytes of message and white space up to the limit, then one byte over it.
    const std::string largest = R"({"t":"relay","data":")" + std::string(16360, 'A') + R"("})";
    co_await peer.send_text(largest + " ");
    co_await peer.send_text(largest + "  ");
    co_await peer.read_text();
  }});
  auto conn = connect(service.url());
  ASSERT_TRUE(conn);
  auto joined = recv(*conn);
  ASSERT_TRUE(joined) << "the ping is invisible";
  EXPECT_NE(joined->get<server::Joined>(), nullptr);
  // The messages are read in the order the script sends them. Errors and an unreadable message are
  // returned to the caller but leave the connection usable, which the next successful recv proves.
  EXPECT_EQ(recv(*conn).error().kind(), SignalError::Kind::busy);
  EXPECT_EQ(recv(*conn).error().kind(), SignalError::Kind::code_unavailable);
  EXPECT_EQ(recv(*conn).error().kind(), SignalError::Kind::rate_limited);
  // Both protocol errors are compared as a whole, text included, since their kind alone would not
  // tell them apart.
  EXPECT_EQ(recv(*conn).error(), SignalError::protocol("the server refused the request"));
  EXPECT_EQ(recv(*conn).error(), SignalError::protocol("unreadable server message"));
  auto largest = recv(*conn);
  ASSERT_TRUE(largest) << "16,384 bytes are allowed";
  // Going over the size limit ends the connection, unlike the errors before it.
  EXPECT_EQ(recv(*conn).error().kind(), SignalError::Kind::connection_lost);
}

TEST_F(TransportTest, BinaryMessageEndsTheConnection) {
  PairingService service({.script = [](ServicePeer& peer) -> awaitable<void> {
    co_await welcome(peer);
    // The content is the same JSON that is accepted as a text message, so it is the binary type
    // that is refused.
    co_await peer.send_binary(R"({"t":"joined"})");
    co_await peer.read_text();
  }});
  auto conn = connect(service.url());
  ASSERT_TRUE(conn);
  EXPECT_EQ(recv(*conn).error().kind(), SignalError::Kind::connection_lost);
}

TEST_F(TransportTest, CloseGivesUpAfterTwoSecondsWhenTheServiceNeverAnswers) {
  PairingService service({.script = [](ServicePeer& peer) -> awaitable<void> {
    co_await welcome(peer);
    // Never reads again, so never answers the close frame.
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(30));
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)peer;
  }});
  auto conn = connect(service.url());
  ASSERT_TRUE(conn);
  const auto start = clock_.now();
  // Each step adds 500 ms while close is waiting. Four steps reach the limit of 2 seconds, and the
  // upper bound of 2500 ms leaves room for one step more. The script's own timer runs on real time
  // and outlasts this.
  run_io(io_, conn->close(clock_), [&] {
    if (clock_.sleepers() > 0) clock_.advance(std::chrono::milliseconds(500));
  });
  EXPECT_GE(clock_.now() - start, std::chrono::seconds(2));
  EXPECT_LE(clock_.now() - start, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace marn::rendezvous
