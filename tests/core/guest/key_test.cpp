// Session keys and link proofs: the derivations both devices must agree on, and the proof at
// both ends of real loopback connections.
#include "daemon/core/guest/key.h"

#include <gtest/gtest.h>

#include "tests/core/net/net_fixture.h"

namespace marn::guest {
namespace {

namespace asio = boost::asio;

Bytes32 filled(std::uint8_t value) {
  Bytes32 out{};
  out.fill(value);
  return out;
}

TEST(GuestKey, DerivationsDependOnEveryInput) {
  const SessionKey secret(filled(1));
  EXPECT_EQ(session_id_of(filled(2)), session_id_of(filled(2)));
  EXPECT_NE(session_id_of(filled(2)), session_id_of(filled(3)));
  EXPECT_TRUE(is_valid_id(session_id_of(filled(2))));

  EXPECT_EQ(session_key(secret, filled(2)).bytes(), session_key(secret, filled(2)).bytes());
  EXPECT_NE(session_key(secret, filled(2)).bytes(), session_key(secret, filled(3)).bytes());
  EXPECT_NE(session_key(SessionKey(filled(4)), filled(2)).bytes(), session_key(secret, filled(2)).bytes());
  // The id never gives the key away: different derivations of the same transcript.
  EXPECT_NE(ids::hex(session_key(secret, filled(2)).bytes()).substr(0, 32), session_id_of(filled(2)));
  EXPECT_EQ(session_key(secret, filled(2)).hex(), ids::hex(session_key(secret, filled(2)).bytes()));
}

// Each side computes both proofs of a link: the one it sends and the one it checks.
TEST(GuestKey, ProofIsEqualOnOneConnectionAndDiffersOnAnother) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    net::test::RawPeer a(io);
    net::test::RawPeer b(io);
    auto first = co_await quic::test::connect(a.endpoint, b.endpoint);
    auto second = co_await quic::test::connect(a.endpoint, b.endpoint);
    CO_ASSERT_TRUE(first && second);
    const SessionKey key(filled(9));
    const DeviceId dialer = a.id;
    const DeviceId listener = b.id;
    auto proof = [&](const quic::Connection& c, const SessionKey& k, const DeviceId& d, const DeviceId& l,
                     bool dialing) { return link_proof(k, c, d, l, dialing).value(); };

    for (bool dialing : {true, false}) {
      SCOPED_TRACE(dialing ? "dialling proof" : "listening proof");
      const Bytes32 near = proof(first->client, key, dialer, listener, dialing);
      EXPECT_EQ(near, proof(first->server, key, dialer, listener, dialing));
      EXPECT_NE(near, proof(second->server, key, dialer, listener, dialing));
      EXPECT_NE(near, proof(first->server, key, listener, dialer, dialing));
      EXPECT_NE(near, proof(first->server, key, dialer, listener, !dialing));
      EXPECT_NE(near, proof(first->server, SessionKey(filled(8)), dialer, listener, dialing));
    }
    co_await quic::test::shut(a.endpoint, b.endpoint);
  });
}

TEST(GuestKey, ProofWithoutATlsSessionIsRefused) {
  auto proof = link_proof(SessionKey(filled(9)), quic::Connection{}, DeviceId{}, DeviceId{}, true);
  ASSERT_FALSE(proof);
  EXPECT_EQ(proof.error().code, ErrorCode::internal);
  EXPECT_EQ(proof.error().message, "the TLS exporter is not available");
}

}  // namespace
}  // namespace marn::guest
