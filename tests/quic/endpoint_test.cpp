// The endpoint's lifetime without an orderly close, a socket that fails under it,
// per-packet local addresses on a wildcard socket, stateless resets for
// connections it forgot, and coalesced receiving turned on late.
#include <fcntl.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>

#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

// An open connection with a stream carrying unacknowledged data: both hold
// the endpoint, and the endpoint holds them.
asio::awaitable<Result<ConnectedPair, CloseInfo>> busy_pair(Endpoint& client, Endpoint& server) {
  auto pair = co_await connect(client, server);
  if (!pair) co_return pair;
  auto stream = co_await pair.value().server.open_bidi();
  if (stream) {
    auto written = co_await stream.value().write_all(std::vector<std::uint8_t>(100'000, 7));
    EXPECT_TRUE(written.ok());
  }
  co_return pair;
}

TEST(EndpointLifetime, DroppingTheLastHandleEndsItsConnectionsAndReleasesTheSocket) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto client = make_endpoint(io, b.credentials, fast_config());
    Connection client_side;
    SocketAddress server_address;
    {
      auto server = make_endpoint(io, a.credentials, fast_config());
      server_address = server.local_address();
      auto pair = co_await busy_pair(client, server);
      CO_ASSERT_TRUE(pair.ok());
      client_side = pair.value().client;
    }
    // The peer hears of it rather than waiting for its idle timeout.
    auto why = co_await within(client_side.closed(), std::chrono::seconds(2));
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, CloseKind::peer_application);
    auto rebound = bind_udp(server_address);
    EXPECT_TRUE(rebound.ok());
    if (rebound) ::close(rebound.value());
    co_await shut(client);
  });
}

TEST(EndpointLifetime, StoppingTheContextWithOpenConnectionsReleasesThem) {
  // Nothing is closed here: the coroutine holding the handles is destroyed with
  // the context. The leak checker of the sanitizer build watches this test.
  auto a = make_identity();
  auto b = make_identity();
  bool connected = false;
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto server = make_endpoint(io, a.credentials, fast_config());
          auto client = make_endpoint(io, b.credentials, fast_config());
          auto pair = co_await busy_pair(client, server);
          CO_ASSERT_TRUE(pair.ok());
          connected = true;
          io.stop();
          co_await sleep_for(std::chrono::hours(1));
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
  }
  EXPECT_TRUE(connected);
}

TEST(EndpointFailure, ASocketErrorIsReportedAndEndsAccepting) {
  auto a = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto fd = bind_udp(loopback());
    CO_ASSERT_TRUE(fd.ok());
    // A second reference keeps the socket, and the endpoint's wait on it, alive
    // while the endpoint's descriptor is made to name something that is no socket.
    int keep = ::dup(fd.value());
    auto created = Endpoint::create(io.get_executor(), fd.value(), a.credentials, fast_config());
    CO_ASSERT_TRUE(created.ok());
    auto server = created.value();
    auto pending_accept = std::make_shared<std::optional<std::optional<Connection>>>();
    asio::co_spawn(
        io, [server, pending_accept]() mutable -> asio::awaitable<void> { *pending_accept = co_await server.accept(); },
        asio::detached);
    int not_a_socket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(not_a_socket, fd.value());
    ::close(not_a_socket);
    auto probe = bind_udp(loopback());
    CO_ASSERT_TRUE(probe.ok());
    auto to = server.local_address();
    std::uint8_t byte = 0x40;
    ::sendto(probe.value(), &byte, 1, 0, to.data(), to.len);
    ::close(probe.value());

    auto ended = co_await within(server.receive_ended(), std::chrono::seconds(3));
    CO_ASSERT_TRUE(ended.has_value());
    CO_ASSERT_TRUE(!ended->ok());
    EXPECT_NE(ended->error().find("receiving on the QUIC socket"), std::string::npos) << ended->error();
    for (int i = 0; i < 100 && !pending_accept->has_value(); ++i) co_await sleep_for(std::chrono::milliseconds(10));
    CO_ASSERT_TRUE(pending_accept->has_value());
    EXPECT_FALSE(pending_accept->value().has_value());
    ::close(keep);
    co_await shut(server);
  });
}

TEST(EndpointFailure, ACloseEndsReceivingWithoutAFailure) {
  auto a = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, fast_config());
    co_await shut(server);
    auto ended = co_await within(server.receive_ended(), std::chrono::seconds(3));
    CO_ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->ok());
  });
}

struct Reach {
  const char* client_ip;
  const char* server_ip;  // where the client sends to
};

TEST(EndpointLocalAddress, RepliesLeaveFromTheAddressThePeerReached) {
  // 127.0.0.2 is not the address the kernel would pick to answer 127.0.0.1, so
  // that case fails unless the reply names its source.
  const Reach cases[] = {{"127.0.0.1", "127.0.0.1"}, {"127.0.0.1", "127.0.0.2"}, {"::1", "::1"}};
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, fast_config(), *SocketAddress::parse("::", 0));
    CO_ASSERT_TRUE(server.valid());
    std::uint16_t port = server.local_address().port();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.client_ip) + " -> " + c.server_ip);
      auto client = make_endpoint(io, b.credentials, fast_config(), *SocketAddress::parse(c.client_ip, 0));
      CO_ASSERT_TRUE(client.valid());
      auto target = *SocketAddress::parse(c.server_ip, port);
      auto dialled = co_await client.dial(target);
      CO_ASSERT_TRUE(dialled.ok());
      auto accepted = co_await within(server.accept(), std::chrono::seconds(2));
      CO_ASSERT_TRUE(accepted && *accepted);
      Connection conn = **accepted;
      EXPECT_EQ(conn.local_address().canonical().to_string(), target.to_string());
      EXPECT_EQ(conn.remote_address().canonical(), client.local_address());
      // Data both ways on the chosen path.
      auto out = co_await conn.open_uni();
      CO_ASSERT_TRUE(out.ok());
      CO_ASSERT_TRUE((co_await out.value().write_all(std::vector<std::uint8_t>(20'000, 3))).ok());
      CO_ASSERT_TRUE(out.value().finish().ok());
      auto in = co_await dialled.value().accept_uni();
      CO_ASSERT_TRUE(in.ok());
      std::vector<std::uint8_t> got(20'000);
      auto n = co_await in.value().read_exact(got);
      CO_ASSERT_TRUE(n.ok());
      EXPECT_EQ(n.value(), got.size());
      co_await shut(client);
    }
    co_await shut(server);
  });
}

TEST(StatelessReset, APeerThatForgotTheConnectionResetsIt) {
  auto a = make_identity();
  auto b = make_identity();
  auto mute = std::make_shared<bool>(false);
  auto server_config = fast_config();
  // While muted the server's close never reaches the client, which so keeps the connection.
  server_config.drop = [mute](bool outgoing, std::span<const std::uint8_t>) { return outgoing && *mute; };
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = make_endpoint(io, a.credentials, server_config);
    auto client = make_endpoint(io, b.credentials, fast_config());
    auto pair = co_await connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    auto stream = co_await pair.value().client.open_uni();
    CO_ASSERT_TRUE(stream.ok());
    // A short packet for no known connection id, from the client's own address:
    // the server answers with a reset whose token the client does not know, and
    // both connections stay.
    std::vector<std::uint8_t> stray(1200);
    for (std::size_t i = 0; i < stray.size(); ++i) stray[i] = static_cast<std::uint8_t>(i * 131 + 7);
    stray[0] = 0x41;
    EXPECT_FALSE(client.send_raw(server.local_address(), stray));
    co_await sleep_for(std::chrono::milliseconds(100));
    CO_ASSERT_TRUE(!pair.value().client.close_info() && !pair.value().server.close_info());
    *mute = true;
    pair.value().server.close(1, "forgotten");
    // Until its closing period ended the server still knows the connection.
    auto idle = co_await within(
        [](Endpoint& e) -> asio::awaitable<bool> {
          co_await e.wait_idle();
          co_return true;
        }(server),
        std::chrono::seconds(3));
    CO_ASSERT_TRUE(idle.has_value());
    EXPECT_FALSE(pair.value().client.close_info().has_value());
    *mute = false;
    CO_ASSERT_TRUE((co_await stream.value().write_all(std::vector<std::uint8_t>(2000, 1))).ok());
    auto why = co_await within(pair.value().client.closed(), std::chrono::seconds(2));
    CO_ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, CloseKind::stateless_reset);
    co_await shut(client);
    co_await shut(server);
  });
}

// Whether the socket hands coalesced datagrams up (UDP_GRO, 104 in older headers).
bool receives_coalesced(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  EXPECT_EQ(::getsockopt(fd, SOL_UDP, 104, &on, &len), 0);
  return on != 0;
}

// A patterned block over a fresh stream, read back whole on the other side: a datagram cut
// at the wrong place shows as a wrong byte or a short read.
asio::awaitable<bool> carries_block(Connection& from, Connection& to) {
  std::vector<std::uint8_t> block(300'000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i % 251);
  auto out = co_await from.open_uni();
  if (!out || !(co_await out.value().write_all(block)).ok() || !out.value().finish().ok()) co_return false;
  auto in = co_await to.accept_uni();
  if (!in) co_return false;
  std::vector<std::uint8_t> got(block.size());
  auto n = co_await in.value().read_exact(got);
  co_return n.ok() && n.value() == got.size() && got == block;
}

TEST(EndpointReceiveOffload, DataArrivesWholeBeforeAndAfterItIsTurnedOn) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto fd = bind_udp(loopback());
    auto client_fd = bind_udp(loopback());
    CO_ASSERT_TRUE(fd.ok() && client_fd.ok());
    auto config = fast_config();
    config.receive_offload = false;
    auto made = Endpoint::create(io.get_executor(), fd.value(), a.credentials, config);
    auto made_client = Endpoint::create(io.get_executor(), client_fd.value(), b.credentials, fast_config());
    CO_ASSERT_TRUE(made.ok() && made_client.ok());
    Endpoint server = made.value();
    Endpoint client = made_client.value();
    // Left as configured: on by default, off when asked.
    EXPECT_TRUE(receives_coalesced(client_fd.value()));
    EXPECT_FALSE(receives_coalesced(fd.value()));
    auto pair = co_await connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    EXPECT_TRUE(co_await carries_block(pair.value().client, pair.value().server));
    server.enable_receive_offload();
    EXPECT_TRUE(receives_coalesced(fd.value()));
    EXPECT_TRUE(co_await carries_block(pair.value().client, pair.value().server));
    co_await shut(client, server);
  });
}

}  // namespace
}  // namespace marn::quic::test
