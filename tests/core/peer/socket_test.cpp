// The UDP socket: binding, dual stack and canonical addresses, and the side datagrams that
// share the QUIC port.
#include "daemon/quic/endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/peer/device_credentials.h"
#include "tests/quic/quic_fixture.h"

namespace marn::peer {
namespace {

namespace asio = boost::asio;
using quic::SocketAddress;
using quic::test::within;
using test::device_credentials;

// Tests the UDP socket under a QUIC endpoint over loopback: binding and its failure, folding of
// IPv4-mapped addresses, and the non-QUIC datagrams that subscribers of the endpoint receive. The
// NodeSocket tests check addresses, raw descriptors and one dual stack connection. The
// SideDatagrams tests run inside with_side_socket, which owns the endpoint and closes it after the
// body, and they read items through next(), which limits the wait. A receiver gets only what
// arrives after it subscribed, so subscribing has to come before sending.
SocketAddress addr(std::string_view ip, std::uint16_t port) {
  auto a = SocketAddress::parse(ip, port);
  EXPECT_TRUE(a.has_value()) << ip;
  return a.value_or(SocketAddress{});
}

// Tries a real bind on a port the system picks and closes it again. The dual stack tests skip when
// it fails, so a machine without IPv6 does not count as an error.
bool ipv6_loopback_works() {
  auto fd = quic::bind_udp(addr("::1", 0));
  if (!fd) return false;
  ::close(fd.value());
  return true;
}

// Only the difference between two counts means something: the total includes the entries "." and
// ".." and the descriptor that opendir itself holds while reading.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// A plain UDP socket of the test, standing in for a punching peer or the reflector.
class Peer {
public:
  explicit Peer(const SocketAddress& at) {
    fd_ = ::socket(at.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    // Limits receive() to five seconds, so a datagram that never arrives gives an empty result and
    // not a test that hangs.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::bind(fd_, at.data(), at.len), 0);
    // The tests bind to port 0, so the real port is known only after asking the system. This
    // address is what they send to and compare sources with.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    address_ = SocketAddress::from(reinterpret_cast<sockaddr*>(&ss), len);
  }
  ~Peer() { ::close(fd_); }
  // The destructor closes the descriptor; a copy would close the same number a second time,
  // perhaps after it was given to another socket.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const SocketAddress& address() const { return address_; }
  // Each call sends one datagram. An empty vector is valid and sends one of length zero, which the
  // filter test uses.
  void send(const SocketAddress& to, const std::vector<std::uint8_t>& bytes) const {
    EXPECT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, to.data(), to.len), static_cast<ssize_t>(bytes.size()));
  }
  // One send of several equal segments (UDP segmentation offload); false when the
  // system does not offer it.
  bool send_segments(const SocketAddress& to, const std::vector<std::uint8_t>& bytes, std::uint16_t segment) const {
    // iovec and msghdr have non-const pointers because receiving uses them too; sendmsg only reads
    // through them, so the casts change nothing.
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr m{};
    m.msg_name = const_cast<sockaddr*>(to.data());
    m.msg_namelen = to.len;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // Aligned for cmsghdr because the header is written in place through a pointer into this
    // buffer. CMSG_SPACE counts the trailing padding, while cmsg_len below must not, hence
    // CMSG_LEN there.
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    m.msg_control = ctrl;
    m.msg_controllen = sizeof ctrl;
    cmsghdr* cm = CMSG_FIRSTHDR(&m);
    cm->cmsg_level = SOL_UDP;
    // Asks the kernel to cut the payload into datagrams of the given size: 180 bytes with a
    // segment of 60 leave as three.
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    std::memcpy(CMSG_DATA(cm), &segment, sizeof segment);
    return ::sendmsg(fd_, &m, 0) == static_cast<ssize_t>(bytes.size());
  }
  std::vector<std::uint8_t> receive() const {
    std::vector<std::uint8_t> buf(2048);
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    // A timeout or error returns -1 and becomes an empty vector, so it looks the same as a
    // datagram of length zero.
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }

private:
  int fd_ = -1;
  SocketAddress address_;
};

const std::vector<std::uint8_t> kPunch = {0x00, 'M', 'M', 'P'};

std::vector<std::uint8_t> datagram(std::size_t size, std::uint8_t first) {
  // The filler lets a test tell lengths apart, while the first byte decides, together with the
  // length, whether a subscriber sees the datagram. With size 0 there is no first byte to set.
  std::vector<std::uint8_t> d(size, 0xaa);
  if (size > 0) d[0] = first;
  return d;
}

// Runs `body` with an endpoint of this device on `bind_at`.
void with_side_socket(const SocketAddress& bind_at,
                      const std::function<asio::awaitable<void>(asio::io_context&, quic::Endpoint&)>& body) {
  const auto creds = device_credentials();
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    quic::EndpointConfig config;
    config.transport = quic::test::fast_transport();
    auto endpoint = quic::test::make_endpoint(io, creds, config, bind_at);
    CO_ASSERT_TRUE(endpoint.valid());
    co_await body(io, endpoint);
    endpoint.close(0, "");
    co_await endpoint.wait_idle();
  });
}

// The next item, failing the test after a while.
asio::awaitable<quic::Result<quic::SideDatagram, quic::SideLag>> next(quic::SideReceiver& r) {
  auto got = co_await within(r.recv(), std::chrono::seconds(5));
  EXPECT_TRUE(got.has_value()) << "no side datagram arrived";
  // After a timeout the caller gets an error value, so its check of got.ok() stops the body before
  // it reads a missing item.
  if (!got) co_return quic::SideLag{0};
  co_return std::move(*got);
}

TEST(NodeSocket, CanonicalFoldsOnlyIpv4MappedAddresses) {
  EXPECT_EQ(addr("::ffff:192.0.2.7", 5000).canonical(), addr("192.0.2.7", 5000));
  EXPECT_EQ(addr("::ffff:127.0.0.1", 47470).canonical(), addr("127.0.0.1", 47470));
  // Everything else, near misses of the prefix included, stays as it is.
  for (std::string_view kept : {"192.0.2.7", "::1", "::", "fe80::1", "2001:db8::1", "::192.0.2.7", "::fffe:192.0.2.7",
                                "1::ffff:192.0.2.7", "64:ff9b::192.0.2.7"}) {
    const auto a = addr(kept, 5000);
    const auto c = a.canonical();
    EXPECT_EQ(c, a) << kept;
    EXPECT_EQ(c.family(), a.family()) << kept;
  }
  // Folding has to change the structure and not only the printed text: family and length must be
  // those of sockaddr_in, because socket calls are given both.
  auto folded = addr("::ffff:10.1.2.3", 47470).canonical();
  EXPECT_EQ(folded.family(), AF_INET);
  EXPECT_EQ(folded.len, sizeof(sockaddr_in));
}

TEST(NodeSocket, PortInUseFailsAndLeavesNothingOpen) {
  auto first = quic::bind_udp(addr("127.0.0.1", 0));
  ASSERT_TRUE(first.ok());
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ASSERT_EQ(::getsockname(first.value(), reinterpret_cast<sockaddr*>(&ss), &len), 0);
  auto taken = SocketAddress::from(reinterpret_cast<sockaddr*>(&ss), len);
  // Counted while the first socket is open, so an equal count after the failed bind shows that
  // bind_udp closed the descriptor it had made.
  const auto before = open_descriptors();
  auto second = quic::bind_udp(taken);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), std::errc::address_in_use);
  EXPECT_EQ(open_descriptors(), before);
  ::close(first.value());
}

TEST(NodeSocket, DualStackSocketSeesIpv4PeersAsMapped) {
  if (!ipv6_loopback_works()) GTEST_SKIP() << "no IPv6 on this machine";
  auto fd = quic::bind_udp(addr("::", 0));
  ASSERT_TRUE(fd.ok());
  // Starts as 1, so the 0 expected below can only come from getsockopt. With the option off, the
  // IPv6 socket also takes IPv4 traffic.
  int v6only = 1;
  socklen_t len = sizeof v6only;
  ASSERT_EQ(::getsockopt(fd.value(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len), 0);
  EXPECT_EQ(v6only, 0);
  int flags = ::fcntl(fd.value(), F_GETFL);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  ::close(fd.value());

  const auto server_creds = device_credentials();
  const auto client_creds = device_credentials();
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    quic::EndpointConfig config;
    config.transport = quic::test::fast_transport();
    auto server = quic::test::make_endpoint(io, server_creds, config, addr("::", 0));
    auto client = quic::test::make_endpoint(io, client_creds, config, addr("127.0.0.1", 0));
    CO_ASSERT_TRUE(server.valid() && client.valid());
    auto dialled = co_await client.dial(addr("127.0.0.1", server.local_address().port()));
    CO_ASSERT_TRUE(dialled.ok());
    auto accepted = co_await within(server.accept(), std::chrono::seconds(5));
    // The outer optional is empty when the wait ran out, the inner one when accept gave no
    // connection.
    CO_ASSERT_TRUE(accepted.has_value() && accepted->has_value());
    // A connection reports the peer in the mapped form the socket saw; it equals the client's own
    // IPv4 address only after canonical(). Sources of side datagrams, tested below, come folded
    // already.
    const auto remote = (*accepted)->remote_address();
    const std::string mapped = "[::ffff:127.0.0.1]:" + std::to_string(client.local_address().port());
    EXPECT_EQ(remote.to_string(), mapped);
    EXPECT_EQ(remote.canonical(), client.local_address());
    client.close(0, "");
    server.close(0, "");
    co_await client.wait_idle();
    co_await server.wait_idle();
  });
}

TEST(SideDatagrams, SubscriberGetsSmallLowDatagramsWithTheirSource) {
  Peer peer(addr("127.0.0.1", 0));
  with_side_socket(addr("127.0.0.1", 0), [&](asio::io_context&, quic::Endpoint& side) -> asio::awaitable<void> {
    EXPECT_FALSE((side.local_address().family() == AF_INET6));
    auto r = side.subscribe_side();
    const auto to = side.local_address();
    // The rejected datagrams stand between accepted ones. If one got through, it would appear in
    // place of the next expected item, so no waiting for silence is needed. The limits are met
    // from both sides: 128 bytes pass and 129 do not, first byte 3 passes and 4 does not.
    peer.send(to, kPunch);
    peer.send(to, datagram(128, 1));    // largest copied
    peer.send(to, datagram(129, 1));    // too long
    peer.send(to, datagram(60, 4));     // first byte too high
    peer.send(to, datagram(60, 0x40));  // the QUIC fixed bit
    peer.send(to, datagram(0, 0));      // empty
    peer.send(to, datagram(1, 3));
    for (const auto& want : {kPunch, datagram(128, 1), datagram(1, 3)}) {
      auto got = co_await next(r);
      CO_ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value().bytes, want);
      EXPECT_EQ(got.value().source, peer.address());
    }
  });
}

TEST(SideDatagrams, BatchOfSegmentsYieldsOneItemEach) {
  Peer peer(addr("127.0.0.1", 0));
  with_side_socket(addr("127.0.0.1", 0), [&](asio::io_context&, quic::Endpoint& side) -> asio::awaitable<void> {
    auto r = side.subscribe_side();
    std::vector<std::uint8_t> batch;
    for (std::uint8_t i = 1; i <= 3; ++i) {
      auto segment = datagram(60, 2);
      // Numbers the segment in its second byte, so the checks below see both the order and where
      // the batch was cut.
      segment[1] = i;
      batch.insert(batch.end(), segment.begin(), segment.end());
    }
    // Without segmentation support the same bytes go out as three sends, at offsets 0, 60 and 120,
    // and the expectations stay the same.
    if (!peer.send_segments(side.local_address(), batch, 60)) {
      for (std::size_t off = 0; off < batch.size(); off += 60) {
        peer.send(side.local_address(), {batch.begin() + off, batch.begin() + off + 60});
      }
    }
    for (std::uint8_t i = 1; i <= 3; ++i) {
      auto got = co_await next(r);
      CO_ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value().bytes.size(), 60u);
      EXPECT_EQ(got.value().bytes[1], i);
      EXPECT_EQ(got.value().source, peer.address());
    }
  });
}

TEST(SideDatagrams, DualStackSourcesAndSendsUseThePeersFamily) {
  if (!ipv6_loopback_works()) GTEST_SKIP() << "no IPv6 on this machine";
  Peer v4(addr("127.0.0.1", 0));
  Peer v6(addr("::1", 0));
  with_side_socket(addr("::", 0), [&](asio::io_context&, quic::Endpoint& side) -> asio::awaitable<void> {
    EXPECT_TRUE((side.local_address().family() == AF_INET6));
    auto r = side.subscribe_side();
    const auto port = side.local_address().port();
    v4.send(addr("127.0.0.1", port), kPunch);
    auto from_v4 = co_await next(r);
    CO_ASSERT_TRUE(from_v4.ok());
    // The socket is IPv6, yet the source arrives as plain IPv4, so it can be compared with an IPv4
    // address directly.
    EXPECT_EQ(from_v4.value().source.family(), AF_INET);
    EXPECT_EQ(from_v4.value().source, v4.address());
    v6.send(addr("::1", port), kPunch);
    auto from_v6 = co_await next(r);
    CO_ASSERT_TRUE(from_v6.ok());
    EXPECT_EQ(from_v6.value().source, v6.address());

    // An IPv4 destination from the IPv6 socket.
    EXPECT_FALSE(side.send_raw(v4.address(), kPunch));
    EXPECT_EQ(v4.receive(), kPunch);
    EXPECT_FALSE(side.send_raw(v6.address(), datagram(5, 2)));
    EXPECT_EQ(v6.receive(), datagram(5, 2));
  });
}

TEST(SideDatagrams, LateAndLaggingSubscribers) {
  Peer peer(addr("127.0.0.1", 0));
  with_side_socket(addr("127.0.0.1", 0), [&](asio::io_context&, quic::Endpoint& side) -> asio::awaitable<void> {
    const auto to = side.local_address();
    auto eager = side.subscribe_side();
    peer.send(to, datagram(8, 0));
    // Waiting for this item proves that the endpoint has handled the first datagram. Without the
    // wait it could arrive after late has subscribed and shift the counts below.
    CO_ASSERT_TRUE((co_await next(eager)).ok());

    // Subscribed after that datagram arrived: it starts with the next one.
    auto late = side.subscribe_side();
    for (std::uint8_t i = 1; i <= 40; ++i) peer.send(to, {0x02, i});
    // The endpoint may take them in one burst, so `eager` can lag as well; it only tells
    // when the last one is in.
    bool last_in = false;
    // At most 41 reads: the 40 datagrams and one lag report, should eager fall behind too.
    for (int i = 0; i < 41 && !last_in; ++i) {
      auto got = co_await next(eager);
      last_in = got.ok() && got.value().bytes == std::vector<std::uint8_t>{0x02, 40};
    }
    CO_ASSERT_TRUE(last_in);
    // `late` read nothing while 40 arrived: it hears of the 8 it lost, then gets the rest.
    auto lag = co_await next(late);
    CO_ASSERT_TRUE(!lag.ok());
    // The oldest items are dropped: of 40 sent, 8 are lost and 32 kept, numbered 9 to 40. The lag
    // is reported once, ahead of the items that remain.
    EXPECT_EQ(lag.error().missed, 8u);
    for (std::uint8_t i = 9; i <= 40; ++i) {
      auto got = co_await next(late);
      CO_ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value().bytes, (std::vector<std::uint8_t>{0x02, i}));
    }
  });
}

TEST(SideDatagrams, QuicStillWorksBesideTheSubscriber) {
  const auto client_creds = device_credentials();
  with_side_socket(addr("127.0.0.1", 0), [&](asio::io_context& io, quic::Endpoint& side) -> asio::awaitable<void> {
    // Never read; it only keeps a subscription open while the handshake runs over the same port.
    auto r = side.subscribe_side();
    auto client = quic::test::make_endpoint(io, client_creds);
    CO_ASSERT_TRUE(client.valid());
    auto pair = co_await quic::test::connect(client, side);
    CO_ASSERT_TRUE(pair.ok());
    pair.value().client.close(0, "");
    client.close(0, "");
    co_await client.wait_idle();
  });
}

}  // namespace
}  // namespace marn::peer
