// TLS settings from the device identity, dials that expect a device, and the peer's id
// after the handshake, between real endpoints on loopback.
#include "daemon/core/peer/tls.h"

#include <gtest/gtest.h>

#include "daemon/core/identity/identity.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/quic/connection.h"
#include "tests/quic/quic_fixture.h"
#include "tests/support/sandbox.h"

namespace marn::peer {
namespace {

namespace asio = boost::asio;

// Each call generates a new key, so two identities in one test can stand for two different
// devices.
identity::Identity new_identity() {
  auto identity = identity::Identity::generate();
  EXPECT_TRUE(identity.ok());
  return std::move(identity).value();
}

// ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
// and empty credentials keep the test running up to its next check.
quic::Credentials creds_of(const identity::Identity& identity) {
  auto creds = credentials(identity);
  EXPECT_TRUE(creds.ok()) << (creds.ok() ? "" : creds.error().message);
  return creds.ok() ? *creds : quic::Credentials::none();
}

// Replaces the transport settings as a whole and keeps the rest of the configuration, such as the
// server's max_pending. The fixed timeouts checked in this file therefore do not apply to the
// dials below.
quic::EndpointConfig fast(quic::EndpointConfig config) {
  config.transport = quic::test::fast_transport();
  return config;
}

// The whole message of an identity_mismatch. It is the same for each cause, as dial_error drops
// the reason text of the close in that case.
constexpr std::string_view kMismatch = "the device at this address is not the paired device (its identity key differs)";

TEST(TlsConf, CredentialsCarryTheDeviceKeyAndCertificate) {
  const identity::Identity identity = new_identity();
  auto creds = credentials(identity);
  ASSERT_TRUE(creds.ok());
  EXPECT_TRUE(creds->is_ed25519());
  EXPECT_EQ(creds->public_key(), identity.public_key());
  EXPECT_EQ(creds->certificate_der(), identity.certificate());
  // Compares as many bytes as the credentials' seed has, so the identity's seed must be at least
  // that long.
  EXPECT_TRUE(std::equal(creds->seed().begin(), creds->seed().end(), identity.seed().data()));

  // The certificate alone is enough to derive the id, which is all a peer has to go by after a
  // handshake.
  auto id = device_id_from_certificate(identity.certificate());
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value(), identity.device_id());
  // Bytes that are no certificate must give an error of a definite kind, not some id.
  auto garbage = device_id_from_certificate(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01});
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().kind, quic::CertificateErrorKind::bad_encoding);
}

TEST(TlsConf, ServerAndTransportSettingsHaveTheFixedValues) {
  const identity::Identity identity = new_identity();
  auto server = server_config(identity);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(server->credentials.public_key(), identity.public_key());
  EXPECT_EQ(server->endpoint.max_pending, 64u);
  // Checks the settings on their own and as the server carries them, so the two cannot drift
  // apart.
  for (const quic::TransportSettings& t : {transport(), server->endpoint.transport}) {
    EXPECT_EQ(t.max_streams_bidi, 4u);
    EXPECT_EQ(t.max_streams_uni, 16u);
    EXPECT_EQ(t.idle_timeout, std::chrono::milliseconds(30'000));
    // Must stay below the idle timeout, or a quiet connection would be dropped: with 5 s against
    // 30 s, several keep-alives can get lost before it ends.
    EXPECT_EQ(t.keep_alive, std::chrono::milliseconds(5'000));
    EXPECT_EQ(t.stream_window, 8'388'608u);
    // Twice the stream window: two streams with full windows use up the connection's allowance,
    // and one stalled stream cannot block the others alone.
    EXPECT_EQ(t.connection_window, 16'777'216u);
    EXPECT_EQ(t.send_window, 16'777'216u);
    EXPECT_EQ(t.initial_rtt, std::chrono::milliseconds(333));
    EXPECT_EQ(t.max_udp_payload, 8'952u);
  }
  // Asked twice, to show that a second call returns the same lists and does not add to them. The
  // vectors are compared in order, so the order of preference is fixed too.
  for (int i = 0; i < 2; ++i) {
    auto summary = crypto_summary();
    EXPECT_EQ(summary.cipher_suites, (std::vector<std::string>{"TLS13_AES_256_GCM_SHA384", "TLS13_AES_128_GCM_SHA256",
                                                               "TLS13_CHACHA20_POLY1305_SHA256"}));
    EXPECT_EQ(summary.key_exchange_groups, (std::vector<std::string>{"X25519", "secp256r1", "secp384r1"}));
  }
}

TEST(TlsConf, DialErrorTurnsOnlyThisSidesCertificateRefusalIntoMismatch) {
  auto info = [](quic::CloseKind kind, std::string reason, bool rejected) {
    quic::CloseInfo i;
    i.kind = kind;
    // All kinds but peer_application share one code. The table expects different errors for them,
    // so the number alone cannot be what marks a mismatch.
    i.code = kind == quic::CloseKind::peer_application ? 3 : 0x12a;
    i.reason = std::move(reason);
    i.certificate_rejected = rejected;
    return i;
  };
  struct Case {
    quic::CloseInfo error;
    bool expected;
    ErrorCode code;
  };
  // The first two rows carry the same close and differ only in whether a device was expected.
  // Without an expected device there is nothing to mismatch, so the result is a plain
  // connection_lost. The peer_transport row is the reverse direction: there the other side refused
  // our certificate, which says nothing about its identity.
  const Case cases[] = {
      {info(quic::CloseKind::transport_error, "ApplicationVerificationFailure", true), true,
       ErrorCode::identity_mismatch},
      {info(quic::CloseKind::transport_error, "ApplicationVerificationFailure", true), false,
       ErrorCode::connection_lost},
      // Recognised by the texts when the layer did not flag it.
      {info(quic::CloseKind::transport_error, "invalid peer certificate: bad encoding", false), true,
       ErrorCode::identity_mismatch},
      {info(quic::CloseKind::transport_error, "ApplicationVerificationFailure", false), true,
       ErrorCode::identity_mismatch},
      // General refusals of the verifier, and failures of other kinds.
      {info(quic::CloseKind::transport_error, "unexpected certificate chain", false), true, ErrorCode::connection_lost},
      {info(quic::CloseKind::peer_transport, "TLS alert Bad certificate", false), true, ErrorCode::connection_lost},
      {info(quic::CloseKind::peer_application, "not paired", false), true, ErrorCode::not_trusted},
      {info(quic::CloseKind::handshake_timeout, "", false), true, ErrorCode::connection_lost},
      {info(quic::CloseKind::local, "", false), true, ErrorCode::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.reason);
    auto e = dial_error(c.error, c.expected);
    EXPECT_EQ(e.code, c.code);
    if (c.code == ErrorCode::identity_mismatch) {
      EXPECT_EQ(e.message, kMismatch);
    } else {
      // Outside the mismatch case dial_error must add nothing: code and message are those of
      // connection_error.
      EXPECT_EQ(e, connection_error(c.error));
    }
    EXPECT_FALSE(e.path.has_value());
  }
}

TEST(TlsConf, PeerDeviceIdNeedsAnIdentity) {
  // A default Connection never went through a handshake, so there is no certificate to take an id
  // from and the call must report that.
  auto none = peer_device_id(quic::Connection{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, ErrorCode::protocol);
  EXPECT_EQ(none.error().message, "the peer presented no identity");
}

TEST(TlsConf, DialsBetweenDeviceIdentities) {
  const identity::Identity server_identity = new_identity();
  const identity::Identity client_identity = new_identity();
  // Never given to an endpoint: its id serves as the paired device that is expected but does not
  // answer.
  const identity::Identity absent = new_identity();
  auto server_config_ok = server_config(server_identity);
  ASSERT_TRUE(server_config_ok.ok());
  const auto client_creds = creds_of(client_identity);
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = quic::test::make_endpoint(io, server_config_ok->credentials, fast(server_config_ok->endpoint));
    auto client = quic::test::make_endpoint(io, client_creds, fast({}));
    CO_ASSERT_TRUE(server.valid() && client.valid());

    // Any identity is accepted when none is expected, and each side learns the other's id.
    {
      auto pair = co_await quic::test::connect(client, server, client_config_seeing(std::nullopt, nullptr));
      CO_ASSERT_TRUE(pair.ok());
      auto at_client = peer_device_id(pair.value().client);
      // The server can name the client only because the client presents its certificate as well;
      // both directions are authenticated by the one handshake.
      auto at_server = peer_device_id(pair.value().server);
      CO_ASSERT_TRUE(at_client.ok() && at_server.ok());
      EXPECT_EQ(*at_client, server_identity.device_id());
      EXPECT_EQ(*at_server, client_identity.device_id());
      pair.value().client.close(0, "");
    }
    // The expected device answers: accepted, and the slot stays empty.
    {
      auto slot = std::make_shared<SeenSlot>();
      auto pair = co_await quic::test::connect(client, server, client_config_seeing(server_identity.device_id(), slot));
      CO_ASSERT_TRUE(pair.ok());
      EXPECT_FALSE(seen_device(*slot).has_value());
      pair.value().client.close(0, "");
    }
    // Another device answers where a paired one was expected.
    {
      auto slot = std::make_shared<SeenSlot>();
      auto dialled = co_await client.dial(server.local_address(), client_config_seeing(absent.device_id(), slot));
      CO_ASSERT_TRUE(!dialled.ok());
      auto e = dial_error(dialled.error(), true);
      EXPECT_EQ(e.code, ErrorCode::identity_mismatch);
      EXPECT_EQ(e.message, kMismatch);
      // The slot holds who answered instead, so a caller can still tell which device was found
      // although the dial failed and left no connection to ask.
      EXPECT_EQ(seen_device(*slot), server_identity.device_id());
      // The same failure read without an expected device is no mismatch: the caller's flag
      // decides, not the close alone.
      EXPECT_NE(dial_error(dialled.error(), false).code, ErrorCode::identity_mismatch);
    }
    {
      // Recording the seen device is optional: without a slot the dial is refused just the same.
      auto dialled = co_await client.dial(server.local_address(), client_config_seeing(absent.device_id(), nullptr));
      CO_ASSERT_TRUE(!dialled.ok());
      EXPECT_EQ(dial_error(dialled.error(), true).code, ErrorCode::identity_mismatch);
    }
    // Both endpoints are closed before either is awaited, so neither wait depends on a peer that
    // is still open.
    client.close(0, "");
    server.close(0, "");
    co_await client.wait_idle();
    co_await server.wait_idle();
  });
}

TEST(TlsConf, ForeignIdentitiesAreRefusedButAreNoMismatch) {
  test::Sandbox box;
  auto chain = quic::test::chain_credentials(box);
  auto ecdsa = quic::test::ecdsa_credentials(box);
  // The helpers return nothing when the tool that makes these certificates is absent, and the test
  // is then skipped rather than failed.
  if (!chain || !ecdsa) GTEST_SKIP() << "certtool is missing";
  const identity::Identity client_identity = new_identity();
  const auto client_creds = creds_of(client_identity);
  struct Case {
    const quic::Credentials* server;
    std::string_view text;  // in the error's message
  };
  // Points into the two optionals above, which outlive the loop.
  const Case cases[] = {{&*chain, "unexpected certificate chain"}, {&*ecdsa, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto server = quic::test::make_endpoint(io, *c.server, fast({}));
      auto client = quic::test::make_endpoint(io, client_creds, fast({}));
      CO_ASSERT_TRUE(server.valid() && client.valid());
      auto slot = std::make_shared<SeenSlot>();
      auto dialled =
          co_await client.dial(server.local_address(), client_config_seeing(client_identity.device_id(), slot));
      CO_ASSERT_TRUE(!dialled.ok());
      auto e = dial_error(dialled.error(), true);
      // A device was expected and the certificate was refused, yet this is no mismatch: a server
      // that shows no device identity at all is not another device.
      EXPECT_EQ(e.code, ErrorCode::connection_lost) << e.message;
      EXPECT_NE(e.message.find(c.text), std::string::npos) << e.message;
      // The certificate yields no device id, so nothing may be recorded as seen.
      EXPECT_FALSE(seen_device(*slot).has_value());
      client.close(0, "");
      server.close(0, "");
      co_await client.wait_idle();
      co_await server.wait_idle();
    });
  }
}

}  // namespace
}  // namespace marn::peer
