// Mutual Ed25519 handshakes, the peer verifier, exporters, Retry, refusal and
// the limit of waiting attempts.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

// Sets up real endpoints inside run and checks what a handshake leaves on both sides: peer ids and
// certificates on success, a close kind and code on failure. connect returns both ends of a
// connection, while a bare dial leaves the server's end waiting in its accept queue, which the
// limit tests depend on. Behaviour is varied through EndpointConfig and DialOptions; the drop hook
// can watch packets as well as discard them. Endpoints are shut before their coroutine ends.
TEST(Handshake, MutualEd25519GivesEachSideThePeersId) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, fast_config());
    auto client = make_endpoint(io, b.credentials, fast_config());
    DialOptions options{a.id, std::make_shared<SeenSlot>()};
    auto pair = co_await connect(client, server, options);
    CO_ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair.value().client.peer_device_id(), a.id);
    EXPECT_EQ(pair.value().server.peer_device_id(), b.id);
    EXPECT_EQ(pair.value().server.peer_certificate(), b.certificate);
    // The slot is for a mismatch, so it stays empty when the expected id answers.
    EXPECT_FALSE(options.seen->load());
    // A second connection is a full handshake again: nothing was kept.
    auto again = co_await connect(client, server);
    CO_ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().server.peer_device_id(), b.id);
    co_await shut(client, server);
  });
}

TEST(Handshake, AnotherKeyAtTheDialledAddressIsAnIdentityMismatch) {
  auto a = make_identity();
  auto b = make_identity();
  auto paired = make_identity();
  // The slot is optional, and the dial has to fail in the same way without one.
  for (bool with_slot : {true, false}) {
    SCOPED_TRACE(with_slot ? "with a seen slot" : "without a slot");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, a.credentials, fast_config());
      auto client = make_endpoint(io, b.credentials, fast_config());
      DialOptions options{paired.id, with_slot ? std::make_shared<SeenSlot>() : nullptr};
      auto target = server.local_address();
      auto dialled = co_await client.dial(target, options);
      CO_ASSERT_TRUE(!dialled.ok());
      // transport_error marks a close raised on the client's own side, unlike the peer_transport
      // seen when the server refuses.
      EXPECT_EQ(dialled.error().kind, CloseKind::transport_error);
      EXPECT_TRUE(dialled.error().certificate_rejected);
      // TLS alerts are carried as 0x100 plus the alert number: 0x100 + 42 = 0x12a.
      EXPECT_EQ(dialled.error().code, 0x12au);  // bad_certificate
      if (with_slot) {
        // The slot names the device that really answered, not the one that was expected.
        EXPECT_EQ(options.seen->load(), a.id);
      }
      auto accepted = co_await within(server.accept(), std::chrono::milliseconds(300));
      // Passes if the wait ran out or if accept gave no connection; what must not happen is the
      // server handing out the rejected peer.
      EXPECT_FALSE(accepted.has_value() && accepted->has_value());
      co_await shut(client, server);
    });
  }
}

TEST(Handshake, ForeignCertificatesAreRefusedButNotAsIdentityMismatch) {
  marn::test::Sandbox box;
  auto chain = chain_credentials(box);
  auto ecdsa = ecdsa_credentials(box);
  if (!chain || !ecdsa) GTEST_SKIP() << "certtool is missing";
  auto ours = make_identity();
  struct Case {
    const char* name;
    const Credentials* foreign;
    bool foreign_is_server;
    // Without a value the dial names no particular device.
    std::optional<DeviceId> expected;
  };
  // The rows point into chain and ecdsa, which live until the test returns.
  const Case cases[] = {
      {"chain as server", &*chain, true, std::nullopt},  {"chain as server, device expected", &*chain, true, ours.id},
      {"chain as client", &*chain, false, std::nullopt}, {"ECDSA as server, device expected", &*ecdsa, true, ours.id},
      {"ECDSA as client", &*ecdsa, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, c.foreign_is_server ? *c.foreign : ours.credentials, fast_config());
      auto client = make_endpoint(io, c.foreign_is_server ? ours.credentials : *c.foreign, fast_config());
      DialOptions options{c.expected, c.expected ? std::make_shared<SeenSlot>() : nullptr};
      auto target = server.local_address();
      auto dialled = co_await client.dial(target, options);
      CO_ASSERT_TRUE(!dialled.ok());
      // certificate_rejected is reserved for a peer whose id differs from the expected one. A
      // chain or an ECDSA key fails the handshake without setting it, even when a device was
      // expected.
      EXPECT_FALSE(dialled.error().certificate_rejected) << dialled.error().description();
      if (options.seen) {
        // No id was accepted from the foreign certificate, so there is nothing to report as seen.
        EXPECT_FALSE(options.seen->load());
      }
      auto accepted = co_await within(server.accept(), std::chrono::milliseconds(300));
      EXPECT_FALSE(accepted.has_value() && accepted->has_value());
      co_await shut(client, server);
    });
  }
}

TEST(Handshake, ClientWithoutCertificateIsRefused) {
  auto a = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, fast_config());
    auto client = make_endpoint(io, Credentials::none(), fast_config());
    auto target = server.local_address();
    auto dialled = co_await client.dial(target);
    CO_ASSERT_TRUE(!dialled.ok());
    // A dial counts only once confirmed, so the server's verdict is what the client sees.
    EXPECT_EQ(dialled.error().kind, CloseKind::peer_transport);
    // 0x100 plus TLS alert 116 gives 0x174.
    EXPECT_EQ(dialled.error().code, 0x174u) << dialled.error().description();  // certificate_required
    co_await shut(client, server);
  });
}

TEST(Handshake, ExportersAgreeOnBothEndsAndDependOnTheContext) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, fast_config());
    auto client = make_endpoint(io, b.credentials, fast_config());
    auto pair = co_await connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    // The context is the client's id followed by the server's. The swapped one has the same bytes
    // in the other order, so a differing result shows that order counts.
    std::vector<std::uint8_t> context(b.id.begin(), b.id.end());
    context.insert(context.end(), a.id.begin(), a.id.end());
    std::vector<std::uint8_t> swapped(a.id.begin(), a.id.end());
    swapped.insert(swapped.end(), b.id.begin(), b.id.end());
    constexpr std::string_view label = "EXPORTER-marn-test-label";
    auto x = pair.value().client.export_keying_material(label, context, 32);
    auto y = pair.value().server.export_keying_material(label, context, 32);
    auto z = pair.value().server.export_keying_material(label, swapped, 32);
    CO_ASSERT_TRUE(x && y && z);
    EXPECT_EQ(x->size(), 32u);
    EXPECT_EQ(*x, *y);
    EXPECT_NE(*x, *z);
    co_await shut(client, server);
  });
}

// In QUIC version 1 the top four bits are the long-header bit, the fixed bit and the two type
// bits, and Retry is type 3, so all four are set. The low bits may vary: 0xf5 masks to 0xf0 and
// matches, while an Initial such as 0xc3 masks to 0xc0 and does not.
bool is_retry(std::span<const std::uint8_t> d) { return !d.empty() && (d[0] & 0xf0) == 0xf0; }

TEST(Handshake, FirstAttemptIsAnsweredWithRetryThenSucceeds) {
  auto a = make_identity();
  auto b = make_identity();
  for (bool validate : {true, false}) {
    SCOPED_TRACE(validate ? "address validation" : "no validation");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      int retries = 0;
      int admitted = 0;
      auto server_config = fast_config();
      server_config.validate_address = validate;
      // Counts how often the server asks whether to take an attempt; returning true lets it go on.
      server_config.admit = [&](const SocketAddress&) {
        ++admitted;
        return true;
      };
      auto client_config = fast_config();
      // Observes without interfering: returning false lets the packet through in both directions.
      client_config.drop = [&](bool outgoing, std::span<const std::uint8_t> d) {
        if (!outgoing && is_retry(d)) ++retries;
        return false;
      };
      auto server = make_endpoint(io, a.credentials, server_config);
      auto client = make_endpoint(io, b.credentials, client_config);
      auto pair = co_await connect(client, server);
      CO_ASSERT_TRUE(pair.ok());
      // With validation the first Initial is answered by one Retry and the client tries again with
      // the token. Without it the first Initial goes straight to admit, so the count of admitted
      // attempts is 1 in both rounds.
      EXPECT_EQ(retries, validate ? 1 : 0);
      EXPECT_EQ(admitted, 1);  // the validated attempt only
      co_await shut(client, server);
    });
  }
}

TEST(Handshake, RefusedAttemptsGetConnectionRefusedWithoutAHandshake) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto config = fast_config();
    // Turns away each source, so the dial is answered with a close from the server.
    config.admit = [](const SocketAddress&) { return false; };
    auto server = make_endpoint(io, a.credentials, config);
    auto client = make_endpoint(io, b.credentials, fast_config());
    auto target = server.local_address();
    auto dialled = co_await client.dial(target);
    CO_ASSERT_TRUE(!dialled.ok());
    EXPECT_EQ(dialled.error().kind, CloseKind::peer_transport);
    EXPECT_EQ(dialled.error().code, 0x2u);  // CONNECTION_REFUSED
    co_await shut(client, server);
  });
}

TEST(Handshake, AttemptsBeyondTheWaitingLimitAreRefused) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto config = fast_config();
    // One place in total, whichever address the attempt comes from.
    config.max_pending = 1;
    auto server = make_endpoint(io, a.credentials, config);
    auto client = make_endpoint(io, b.credentials, fast_config());
    auto target = server.local_address();
    auto first = co_await client.dial(target);
    CO_ASSERT_TRUE(first.ok());
    // The first connection waits in the accept queue, so the second is refused.
    auto second = co_await client.dial(target);
    CO_ASSERT_TRUE(!second.ok());
    EXPECT_EQ(second.error().code, 0x2u);
    // Taking the first connection out of the queue frees its place, which is why the third dial
    // succeeds.
    auto accepted = co_await server.accept();
    CO_ASSERT_TRUE(accepted.has_value());
    auto third = co_await client.dial(target);
    EXPECT_TRUE(third.ok());
    co_await shut(client, server);
  });
}

// One host holds a whole IPv6 /64: its addresses count as one source, or it alone could
// take every waiting place. Runs in a child process with a network namespace of its own.
TEST(Handshake, AnIpv6SlashSixtyFourIsOneSourceOfWaitingAttempts) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  auto a = make_identity();
  auto b = make_identity();
  // The child gets the new network namespace, so the test process keeps its own network and the
  // added addresses vanish when the child exits.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Loopback starts down in a new namespace. Three addresses share 2001:db8:1::/64 and one lies
    // in 2001:db8:2::/64; nodad makes them usable at once, without duplicate address detection.
    const char* setup =
        "ip link set lo up && ip -6 addr add 2001:db8:1::1/64 dev lo nodad && "
        "ip -6 addr add 2001:db8:1::2/64 dev lo nodad && ip -6 addr add 2001:db8:1::3/64 dev lo nodad && "
        "ip -6 addr add 2001:db8:2::1/64 dev lo nodad";
    // Status 3 is kept for a failed setup, so the parent can tell it from a failed check. _Exit
    // also leaves without running the exit handlers inherited from the parent.
    if (::unshare(CLONE_NEWNET) != 0 || std::system(setup) != 0) std::_Exit(3);
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto config = fast_config();
      config.max_pending_per_source = 1;
      auto at = [](const char* ip) { return *SocketAddress::parse(ip, 0); };
      auto server = make_endpoint(io, a.credentials, config, at("2001:db8:1::1"));
      auto near1 = make_endpoint(io, b.credentials, fast_config(), at("2001:db8:1::2"));
      auto near2 = make_endpoint(io, b.credentials, fast_config(), at("2001:db8:1::3"));
      auto far = make_endpoint(io, b.credentials, fast_config(), at("2001:db8:2::1"));
      auto target = server.local_address();
      // The first waits in the accept queue and takes its /64's only place.
      auto first = co_await near1.dial(target);
      CO_ASSERT_TRUE(first.ok());
      // ::2 and ::3 under 2001:db8:1 agree in their first 64 bits, so this attempt counts against
      // the place near1 already holds.
      auto second = co_await near2.dial(target);
      CO_ASSERT_TRUE(!second.ok());
      EXPECT_EQ(second.error().code, 0x2u);
      // Another /64 has its own count. Its success shows that the refusal above came from the
      // limit per source and not from a total.
      auto other = co_await far.dial(target);
      EXPECT_TRUE(other.ok());
      co_await shut(near1, server);
      co_await shut(near2, far);
    });
    // Failures recorded in the child stay in its memory, so they reach the parent through the exit
    // status.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "the network namespace could not be set up";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Handshake, KeepAliveHoldsAnIdleConnectionAndSilenceEndsIt) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto config = fast_config();
    // Keep-alives go out four times per idle period (600 / 150). The 1500 ms sleep below spans two
    // and a half idle periods, so without them both sides would have timed out.
    config.transport.idle_timeout = std::chrono::milliseconds(600);
    config.transport.keep_alive = std::chrono::milliseconds(150);
    // The hook shares ownership of the flag, so it stays valid for as long as the configuration
    // holding the hook.
    auto silent = std::make_shared<std::atomic<bool>>(false);
    auto server_config = config;
    // Ignores the direction: once silent, the server neither hears nor is heard, so each side has
    // to find out by its own timer.
    server_config.drop = [silent](bool, std::span<const std::uint8_t>) { return silent->load(); };
    auto server = make_endpoint(io, a.credentials, server_config);
    auto client = make_endpoint(io, b.credentials, config);
    auto pair = co_await connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    co_await sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(pair.value().client.close_info().has_value());
    EXPECT_FALSE(pair.value().server.close_info().has_value());
    silent->store(true);
    auto info = co_await within(pair.value().client.closed(), std::chrono::seconds(5));
    CO_ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, CloseKind::idle_timeout);
    auto server_info = co_await within(pair.value().server.closed(), std::chrono::seconds(5));
    CO_ASSERT_TRUE(server_info.has_value());
    EXPECT_EQ(server_info->kind, CloseKind::idle_timeout);
    co_await shut(client, server);
  });
}

TEST(Handshake, EveryVersionButOneIsAnsweredWithVersionNegotiation) {
  auto a = make_identity();
  struct Case {
    const char* name;
    std::uint8_t version[4];
  };
  const Case cases[] = {
      {"unknown", {0x1a, 0x2a, 0x3a, 0x4a}},
      {"draft-29", {0xff, 0x00, 0x00, 0x1d}},
      {"version 2 draft", {0x70, 0x9a, 0x50, 0xc4}},
      {"version 2", {0x6b, 0x33, 0x43, 0xcf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = make_endpoint(io, a.credentials, fast_config());
      auto fd = bind_udp(loopback());
      CO_ASSERT_TRUE(fd.ok());
      // A long-header Initial of that version, padded to 1200 bytes.
      std::vector<std::uint8_t> probe(1200, 0);
      // After the first byte and the version come a destination id of length 8 (1 to 8) and a
      // source id of length 4 (four 9s), 19 bytes in all.
      const std::uint8_t head[] = {
          0xc0, c.version[0], c.version[1], c.version[2], c.version[3], 8, 1, 2, 3, 4, 5, 6, 7, 8, 4, 9, 9, 9, 9};
      std::copy(std::begin(head), std::end(head), probe.begin());
      auto to = server.local_address();
      ::sendto(fd.value(), probe.data(), probe.size(), 0, to.data(), to.len);
      std::uint8_t buf[1500];
      ssize_t n = -1;
      for (int i = 0; i < 100 && n < 0; ++i) {
        // The server runs on this same io_context, so a blocking recv would keep it from
        // answering. Up to 100 tries of 10 ms give it about a second.
        n = ::recv(fd.value(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) co_await sleep_for(std::chrono::milliseconds(10));
      }
      ::close(fd.value());
      // Leaves room for the first byte, the version and both id lengths before they are read.
      CO_ASSERT_TRUE(n > 7);
      EXPECT_NE(buf[0] & 0x80, 0);
      // Version 0 is what marks a long-header packet as Version Negotiation.
      EXPECT_EQ((std::vector<std::uint8_t>{buf + 1, buf + 5}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
      // Our ids echoed, then the one version offered.
      std::size_t pos = 5;
      // The ids come back swapped. Our source id is first, so pos goes from 5 to 5 + 1 + 4 = 10;
      // our destination id then takes it to 10 + 1 + 8 = 19.
      pos += 1 + buf[pos];
      CO_ASSERT_TRUE(pos < static_cast<std::size_t>(n));
      pos += 1 + buf[pos];
      // Comparing all that is left also fails if a second version is offered.
      EXPECT_EQ((std::vector<std::uint8_t>{buf + pos, buf + n}), (std::vector<std::uint8_t>{0, 0, 0, 1}));
      co_await shut(server);
    });
  }
}

}  // namespace
}  // namespace marn::quic::test
