#pragma once
// One loopback QUIC connection between two fresh device identities, for the suites that
// run peer streams over it.
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/core/peer/device_credentials.h"
#include "tests/quic/quic_fixture.h"

namespace marn::test {

using DeviceConnectionBody = std::function<boost::asio::awaitable<void>(
    boost::asio::io_context&, quic::test::ConnectedPair&, quic::Endpoint& server)>;

// Two endpoints with fresh device identities and one connection between them; `body` gets
// the client's and the server's ends. The endpoints are closed after it.
inline void over_device_connection(const DeviceConnectionBody& body) {
  const auto server_creds = device_credentials();
  const auto client_creds = device_credentials();
  quic::test::run([&](boost::asio::io_context& io) -> boost::asio::awaitable<void> {
    quic::EndpointConfig config;
    config.transport = quic::test::fast_transport();
    auto server = quic::test::make_endpoint(io, server_creds, config);
    auto client = quic::test::make_endpoint(io, client_creds, config);
    CO_ASSERT_TRUE(server.valid() && client.valid());
    auto pair = co_await quic::test::connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    co_await body(io, pair.value(), server);
    client.close(0, "");
    server.close(0, "");
    co_await client.wait_idle();
    co_await server.wait_idle();
  });
}

}  // namespace marn::test
