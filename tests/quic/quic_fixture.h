#pragma once
// Identities, endpoint pairs and a coroutine runner for the QUIC suites.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

#include "daemon/quic/endpoint.h"
#include "tests/support/sandbox.h"

namespace marn::quic::test {

namespace asio = boost::asio;

// Fails the test and leaves the coroutine.
#define CO_ASSERT_TRUE(cond)                       \
  do {                                             \
    if (!(cond)) {                                 \
      ADD_FAILURE() << "assertion failed: " #cond; \
      co_return;                                   \
    }                                              \
  } while (0)

struct TestIdentity {
  Credentials credentials = Credentials::none();
  DeviceId id{};
  std::vector<std::uint8_t> certificate;
};

// A fresh Ed25519 key with a self-signed certificate.
TestIdentity make_identity();

// Foreign identities made with certtool: a leaf signed by a CA, sent with the CA;
// and a self-signed ECDSA P-256 certificate. Empty when certtool is missing.
std::optional<Credentials> chain_credentials(const marn::test::Sandbox& box);
std::optional<Credentials> ecdsa_credentials(const marn::test::Sandbox& box);
// certtool's DER of a PEM certificate file.
std::vector<std::uint8_t> der_of(const std::string& pem);

SocketAddress loopback(std::uint16_t port = 0);

// Short timeouts so that the suites never wait long.
TransportSettings fast_transport();
// An endpoint configuration with fast_transport().
EndpointConfig fast_config();
// fast_transport() with windows small enough for a test to fill them.
TransportSettings small_windows();
// An endpoint configuration with `t`, dropping about `loss_percent` of the datagrams
// in each direction (a fixed sequence for one seed).
EndpointConfig config_with(TransportSettings t, unsigned loss_percent = 0, unsigned seed = 1);

Endpoint make_endpoint(asio::io_context& io, const Credentials& identity, EndpointConfig config = {},
                       const SocketAddress& address = loopback());

// Runs `body` on a fresh io_context; fails when it does not end within `limit`.
void run(std::function<asio::awaitable<void>(asio::io_context&)> body,
         std::chrono::milliseconds limit = std::chrono::seconds(20));

// `op` or nothing once `limit` passed.
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, std::chrono::milliseconds limit);

struct ConnectedPair {
  Connection client;
  Connection server;
};

// Dials `server` from `client` and accepts there; failures as the dialer saw them.
asio::awaitable<Result<ConnectedPair, CloseInfo>> connect(Endpoint& client, Endpoint& server, DialOptions options = {});

// Two endpoints with one connection between them, on fixed identities.
struct Link {
  Endpoint server;
  Endpoint client;
  Connection peer;   // the client's side
  Connection local;  // the server's side
};
asio::awaitable<std::optional<Link>> link(asio::io_context& io, EndpointConfig config);

// A stream of either kind, opened here or accepted from the peer.
asio::awaitable<Result<Stream, CloseInfo>> open_stream(Connection& c, bool bidi);
asio::awaitable<Result<Stream, CloseInfo>> accept_stream(Connection& c, bool bidi);

asio::awaitable<void> sleep_for(std::chrono::milliseconds d);

// Closes the endpoints (all before waiting on any) and waits until each is idle.
asio::awaitable<void> shut(Endpoint& e);
asio::awaitable<void> shut(Endpoint& a, Endpoint& b);

}  // namespace marn::quic::test

#include "tests/quic/quic_fixture_impl.h"
