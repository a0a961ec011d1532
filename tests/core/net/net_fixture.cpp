/*
 * Builds a whole node from a new identity and stores in a sandbox directory, and binds its
 * loopback endpoint before the node exists, so tests reach it over UDP as a real peer would. A raw
 * peer has its own identity and endpoint and dials the address the node reports. Helpers that wait
 * are bounded by real time, because a node on a manual clock sees time pass only when a test
 * advances it. A failed wait or dial is recorded as a test failure and also returned as false or a
 * default value, so the calling coroutine goes on.
 */
#include "tests/core/net/net_fixture.h"

#include <array>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/core/identity/identity.h"
#include "daemon/core/net/connection_counts.h"
#include "daemon/core/node/core.h"
#include "daemon/core/ops/compose.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/wire/session.h"

namespace marn::net::test {

NetNode::NetNode(asio::io_context& io, std::shared_ptr<async::Clock> clock, bool serving,
                 std::optional<AddrPort> router) {
  const auto data_dir = box_ / "data";
  std::filesystem::create_directories(data_dir);
  auto identity = identity::Identity::generate();
  auto settings = store::Settings::load(data_dir);
  auto trust = identity::TrustStore::load(data_dir);
  auto secrets = trust::PairSecrets::load(data_dir);
  EXPECT_TRUE(identity && settings && trust && secrets);
  auto config = peer::server_config(*identity);
  EXPECT_TRUE(config);
  // The endpoint needs its admission callback when it is made, but the node that decides is built
  // from that endpoint. The gate bridges this: its callback goes into the config now, and the node
  // is attached once it exists.
  const AdmitGate gate;
  config->endpoint.transport = quic::test::fast_transport();
  config->endpoint.admit = gate.callback();
  quic::Endpoint endpoint = quic::test::make_endpoint(io, config->credentials, config->endpoint);
  // Must be read before the endpoint is moved into the parts below.
  const quic::SocketAddress bound = endpoint.local_address();
  node::NodeConfig node_config = node::NodeConfig::make(data_dir);
  node_config.port_map.router = router;
  ops::NodeParts parts{.core = {.identity = std::move(*identity),
                                .key_store = "file",
                                .config = std::move(node_config),
                                .settings = std::move(*settings),
                                .trust = std::move(*trust),
                                .endpoint = std::move(endpoint),
                                .local_addr = AddrPort::from_sockaddr(bound.data(), bound.len).value_or(AddrPort{}),
                                .default_download_dir = std::nullopt,
                                .events = events_,
                                .clock = std::move(clock),
                                .runtime = {.executor = io.get_executor(), .blocking = pool_}},
                       .pair_secrets = std::move(*secrets)};
  node_.emplace(ops::build_node(std::move(parts)));
  gate.attach(*node_);
  // Starts last, when the gate already knows the node. Without serving, a test can call admit()
  // directly and no accept loop adds to the counts.
  if (serving) accepting_ = start_accept_loop(*node_);
}

NetNode::~NetNode() { pool_.join(); }

quic::SocketAddress NetNode::address() const { return endpoint().local_address(); }

AddrPort NetNode::addr_port() const {
  const quic::SocketAddress bound = address();
  return AddrPort::from_sockaddr(bound.data(), bound.len).value_or(AddrPort{});
}

void NetNode::open_window(async::MonoTime deadline) const {
  pairing::pairings(*node_).open_window(deadline, false, std::nullopt);
}

// Changes this node's trust store only; the other side is not told.
void NetNode::pair_with(const DeviceId& other) const {
  node_->core().trust().add(other, "peer", "linux", {}, 1'700'000'000);
}

Incoming NetNode::incoming() const {
  return net::connection_counts(*node_).incoming();
}

// Empties the channel without waiting, so a second call returns only what was sent since the
// first.
std::vector<records::Event> NetNode::take_events() {
  std::vector<records::Event> out;
  while (auto event = events_.try_receive()) out.push_back(std::move(*event));
  return out;
}

// The id and the TLS credentials come from one identity, so pairing a node with `id` makes it
// recognise this peer when it dials.
RawPeer::RawPeer(asio::io_context& io) {
  auto identity = identity::Identity::generate();
  EXPECT_TRUE(identity);
  id = identity->device_id();
  auto creds = peer::credentials(*identity);
  EXPECT_TRUE(creds);
  endpoint = quic::test::make_endpoint(io, *creds, quic::test::fast_config());
}

asio::awaitable<quic::Connection> RawPeer::dial(const NetNode& node) {
  auto connection = co_await endpoint.dial(node.address());
  EXPECT_TRUE(connection) << (connection ? "" : connection.error().description());
  co_return connection ? *connection : quic::Connection{};
}

DeviceId fresh_device_id() {
  auto identity = identity::Identity::generate();
  EXPECT_TRUE(identity);
  return identity ? identity->device_id() : DeviceId{};
}

SilentAddress::SilentAddress() {
  auto fd = quic::bind_udp(quic::test::loopback());
  EXPECT_TRUE(fd);
  // On failure fd_ stays -1, which tells the destructor that there is nothing to close.
  if (!fd) return;
  fd_ = *fd;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  address_ = AddrPort::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len).value_or(AddrPort{});
}

SilentAddress::~SilentAddress() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads until recvfrom fails, normally because nothing is queued. An empty datagram gives n == 0
// and is still kept, and one longer than the 2048-byte buffer is cut to that size.
std::vector<SilentAddress::Datagram> SilentAddress::take() const {
  std::vector<Datagram> out;
  std::array<std::uint8_t, 2048> buffer{};
  for (;;) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return out;
    out.push_back({std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n),
                   AddrPort::from_sockaddr(reinterpret_cast<sockaddr*>(&from), len)});
  }
}

// Call this before advancing the clock: a wait that begins after the advance counts from the new
// time and would not end. It polls up to 2000 times with 1 ms of real sleep between, which lets
// the node's tasks run.
asio::awaitable<bool> until_sleepers(async::ManualClock& clock, std::size_t count) {
  for (int i = 0; i < 2000; ++i) {
    if (clock.sleepers() >= count) co_return true;
    co_await quic::test::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "nobody waited on the clock";
  co_return false;
}

asio::awaitable<quic::CloseInfo> closed_within(quic::Connection& connection, std::chrono::milliseconds limit) {
  auto info = co_await quic::test::within(connection.closed(), limit);
  EXPECT_TRUE(info) << "the connection stayed open";
  co_return info.value_or(quic::CloseInfo{});
}

// Overwrites the version range that make_hello filled in, so a test can offer one the node does
// not share, such as 2 to 3.
wire::Msg hello(wire::Intent intent, std::uint32_t min, std::uint32_t max) {
  wire::Msg msg = wire::make_hello("peer", wire::local_capabilities(), intent);
  std::get<wire::msg::Hello>(msg.body).version_min = min;
  std::get<wire::msg::Hello>(msg.body).version_max = max;
  return msg;
}

}  // namespace marn::net::test
