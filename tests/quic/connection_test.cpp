// A connection's receive path: it does not follow a client to another address.
#include <unistd.h>

#include <memory>

#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

struct Capture {
  bool blackhole = false;
  std::vector<std::vector<std::uint8_t>> packets;
};

TEST(Migration, PacketsFromAnotherAddressAreDropped) {
  auto a = make_identity();
  auto b = make_identity();
  auto cap = std::make_shared<Capture>();
  EndpointConfig server_config;
  server_config.transport = fast_transport();
  EndpointConfig client_config;
  client_config.transport = fast_transport();
  // While the client's path is cut, its short-header packets are kept for replay.
  client_config.drop = [cap](bool outgoing, std::span<const std::uint8_t> d) {
    if (!outgoing || !cap->blackhole) return false;
    if (!d.empty() && (d[0] & 0x80) == 0) cap->packets.emplace_back(d.begin(), d.end());
    return true;
  };
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, server_config);
    auto client = make_endpoint(io, b.credentials, client_config);
    auto pair = co_await connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    auto out = co_await pair.value().client.open_uni();
    CO_ASSERT_TRUE(out.ok());
    cap->blackhole = true;
    const std::vector<std::uint8_t> payload(3000, 0x5a);
    CO_ASSERT_TRUE((co_await out.value().write_all(payload)).ok());
    CO_ASSERT_TRUE(out.value().finish().ok());
    co_await sleep_for(std::chrono::milliseconds(50));
    CO_ASSERT_TRUE(!cap->packets.empty());

    // The same packets, intact, from a new port: as if the client had moved.
    auto other = bind_udp(loopback());
    CO_ASSERT_TRUE(other.ok());
    auto to = server.local_address();
    for (const auto& p : cap->packets) ::sendto(other.value(), p.data(), p.size(), 0, to.data(), to.len);
    auto early = co_await within(pair.value().server.accept_uni(), std::chrono::milliseconds(400));
    EXPECT_FALSE(early.has_value()) << "the server took packets from another address";

    // The original path still works: the client's retransmissions get through.
    cap->blackhole = false;
    auto in = co_await within(pair.value().server.accept_uni(), std::chrono::seconds(3));
    CO_ASSERT_TRUE(in && in->ok());
    std::vector<std::uint8_t> got(payload.size());
    auto n = co_await in->value().read_exact(got);
    CO_ASSERT_TRUE(n.ok());
    EXPECT_EQ(got, payload);
    EXPECT_EQ(pair.value().server.remote_address(), client.local_address());
    ::close(other.value());
    co_await shut(client, server);
  });
}

}  // namespace
}  // namespace marn::quic::test
