// Side datagrams copied off the endpoint's socket while QUIC traffic runs, read
// on other threads, and raw datagrams sent from it.
#include <arpa/inet.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <thread>

#include "tests/quic/quic_fixture.h"

namespace marn::quic::test {
namespace {

struct PlainSocket {
  PlainSocket() {
    auto r = bind_udp(loopback());
    fd = r.ok() ? r.value() : -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    address = SocketAddress::from(reinterpret_cast<sockaddr*>(&ss), len);
  }
  ~PlainSocket() { ::close(fd); }
  void send(const SocketAddress& to, std::vector<std::uint8_t> bytes) const {
    ::sendto(fd, bytes.data(), bytes.size(), 0, to.data(), to.len);
  }
  int fd;
  SocketAddress address;
};

std::vector<std::uint8_t> datagram(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> d(size, 0xaa);
  if (size > 0) d[0] = first;
  return d;
}

TEST(SideSocket, CopiesOnlySmallLowByteDatagramsWhileATransferRuns) {
  auto a = make_identity();
  auto b = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    EndpointConfig config;
    config.transport = fast_transport();
    auto server = make_endpoint(io, a.credentials, config, *SocketAddress::parse("::", 0));
    auto client = make_endpoint(io, b.credentials, config);
    auto target = *SocketAddress::parse("127.0.0.1", server.local_address().port());
    auto dialled = co_await client.dial(target);
    CO_ASSERT_TRUE(dialled.ok());
    auto accepted = co_await server.accept();
    CO_ASSERT_TRUE(accepted.has_value());
    // A transfer keeps QUIC packets flowing through the same receive path.
    auto out = co_await dialled.value().open_uni();
    CO_ASSERT_TRUE(out.ok());
    std::vector<std::uint8_t> bulk(2'000'000, 7);
    auto writer = [&]() -> asio::awaitable<void> {
      auto w = co_await out.value().write_all(bulk);
      EXPECT_TRUE(w.ok());
      EXPECT_TRUE(out.value().finish().ok());
    };
    auto reader = [&]() -> asio::awaitable<std::size_t> {
      auto in = co_await accepted->accept_uni();
      if (!in) co_return 0;
      std::vector<std::uint8_t> buf(65536);
      std::size_t total = 0;
      for (;;) {
        auto r = co_await in.value().read_some(buf);
        if (!r || r.value() == 0) break;
        total += r.value();
      }
      co_return total;
    };

    PlainSocket before;
    before.send(target, datagram(4, 0));  // nobody listens yet: not copied
    co_await sleep_for(std::chrono::milliseconds(50));
    auto side = server.subscribe_side();
    PlainSocket raw;
    const std::vector<std::uint8_t> punch = {0, 'M', 'M', 'P'};
    raw.send(target, datagram(129, 3));
    raw.send(target, datagram(10, 4));
    raw.send(target, datagram(10, 0x40));
    raw.send(target, datagram(0, 0));
    raw.send(target, datagram(128, 3));
    raw.send(target, punch);

    using namespace asio::experimental::awaitable_operators;
    auto moved = co_await (writer() && reader());
    EXPECT_EQ(moved, bulk.size());

    // A short QUIC packet whose greased first byte happens to be low is copied
    // too; readers tell side datagrams apart by their source, as here.
    std::vector<std::vector<std::uint8_t>> from_raw;
    for (int i = 0; i < 64; ++i) {
      auto item = co_await within(side.recv(), std::chrono::milliseconds(300));
      if (!item) break;
      CO_ASSERT_TRUE(item->ok());
      EXPECT_LE(item->value().bytes.size(), 128u);
      EXPECT_LE(item->value().bytes[0], 3);
      // The dual-stack socket saw ::ffff:127.0.0.1; the copy names plain IPv4.
      if (item->value().source == raw.address) from_raw.push_back(item->value().bytes);
    }
    EXPECT_EQ(from_raw, (std::vector<std::vector<std::uint8_t>>{datagram(128, 3), punch}));

    // No QUIC traffic from here on, so the queue holds only what is sent below.
    client.close(0, "");
    co_await client.wait_idle();
    co_await sleep_for(std::chrono::milliseconds(100));
    while (co_await within(side.recv(), std::chrono::milliseconds(100))) {}

    // A receiver that falls 40 behind learns it missed 8, then gets the last 32.
    for (int i = 0; i < 40; ++i) raw.send(target, datagram(5, static_cast<std::uint8_t>(i % 4)));
    co_await sleep_for(std::chrono::milliseconds(200));
    auto lag = co_await side.recv();
    CO_ASSERT_TRUE(!lag.ok());
    EXPECT_EQ(lag.error().missed, 8u);
    int rest = 0;
    for (int i = 0; i < 32; ++i) {
      auto item = co_await within(side.recv(), std::chrono::seconds(1));
      if (item && item->ok()) ++rest;
    }
    EXPECT_EQ(rest, 32);

    // Raw datagrams leave from the endpoint's own port. The 129-byte datagram
    // above looked like a packet of a forgotten connection and got a stateless
    // reset, which is read away first.
    std::uint8_t buf[64];
    while (::recv(raw.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
    EXPECT_FALSE(server.send_raw(raw.address, punch));
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = -1;
    for (int i = 0; i < 100 && n < 0; ++i) {
      n = ::recvfrom(raw.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) co_await sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(SocketAddress::from(reinterpret_cast<sockaddr*>(&from), from_len).canonical().port(),
              server.local_address().port());

    server.close(0, "");
    co_await server.wait_idle();
  });
}

TEST(SideSocket, SubscribersOnAnotherThreadGetEveryDatagramInOrder) {
  auto a = make_identity();
  constexpr int kDatagrams = 20;
  asio::io_context endpoint_io;
  auto server = make_endpoint(endpoint_io, a.credentials, fast_config());
  auto target = server.local_address();
  std::atomic<bool> subscribed{false};
  std::atomic<bool> done{false};
  std::vector<std::uint8_t> seen;

  // The subscribers live on their own context and thread; one of them comes and
  // goes all the time while datagrams arrive.
  asio::io_context subscriber_io;
  asio::co_spawn(
      subscriber_io,
      [&]() -> asio::awaitable<void> {
        auto side = server.subscribe_side();
        subscribed = true;
        for (int i = 0; i < kDatagrams; ++i) {
          auto item = co_await within(side.recv(), std::chrono::seconds(5));
          if (!item || !item->ok()) break;
          seen.push_back(item->value().bytes[1]);
        }
        done = true;
      },
      asio::detached);
  asio::co_spawn(
      subscriber_io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2000 && !done; ++i) {
          auto passing = server.subscribe_side();
          (void)co_await within(passing.recv(), std::chrono::milliseconds(1));
        }
      },
      asio::detached);
  std::thread subscriber_thread([&] { subscriber_io.run_for(std::chrono::seconds(10)); });

  asio::co_spawn(
      endpoint_io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 500 && !subscribed; ++i) co_await sleep_for(std::chrono::milliseconds(2));
        PlainSocket raw;
        for (int i = 0; i < kDatagrams; ++i) {
          auto d = datagram(8, 2);
          d[1] = static_cast<std::uint8_t>(i);
          raw.send(target, d);
          co_await sleep_for(std::chrono::milliseconds(2));
        }
        for (int i = 0; i < 500 && !done; ++i) co_await sleep_for(std::chrono::milliseconds(10));
        co_await shut(server);
        endpoint_io.stop();
      },
      asio::detached);
  endpoint_io.run_for(std::chrono::seconds(10));
  subscriber_thread.join();
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < kDatagrams; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace marn::quic::test
