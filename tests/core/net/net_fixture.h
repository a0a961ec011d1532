#pragma once
// Nodes on real loopback QUIC endpoints in the test's own process, and a raw peer: a bare
// endpoint with a device identity that says exactly what a test scripts.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "daemon/async/clock.h"
#include "daemon/async/task.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/node.h"
#include "daemon/core/wire/session.h"
#include "tests/quic/quic_fixture.h"
#include "tests/support/sandbox.h"

namespace marn::net::test {

namespace asio = boost::asio;

class NetNode {
public:
  // Serves incoming connections when `serving`. Time comes from `clock` (the system clock
  // when none). The node's tasks run on `io`, its blocking work on the node's own pool.
  // `router` stands in for the default gateway's port-mapping service.
  NetNode(asio::io_context& io, std::shared_ptr<async::Clock> clock = nullptr, bool serving = true,
          std::optional<AddrPort> router = std::nullopt);
  // Runs the work still queued on the node's pool (a save its tasks left there) before the
  // node goes: a pool that dropped it unrun would leave the task that awaits it parked for good.
  ~NetNode();
  NetNode(const NetNode&) = delete;
  NetNode& operator=(const NetNode&) = delete;

  const node::Node& node() const { return *node_; }
  std::filesystem::path data_dir() const { return box_ / "data"; }
  const DeviceId& id() const { return node_->core().identity().device_id(); }
  quic::Endpoint& endpoint() const { return node_->core().endpoint(); }
  // Where the node's blocking work runs.
  asio::thread_pool& pool() { return pool_; }
  quic::SocketAddress address() const;
  AddrPort addr_port() const;
  // Opens the pairing window until `deadline`.
  void open_window(async::MonoTime deadline) const;
  // Adds `other` to this node's paired devices.
  void pair_with(const DeviceId& other) const;
  Incoming incoming() const;
  std::vector<records::Event> take_events();

private:
  marn::test::Sandbox box_;
  async::Channel<records::Event> events_;
  boost::asio::thread_pool pool_{2};
  std::optional<node::Node> node_;
  async::TaskHandle accepting_;
};

// A bare endpoint with a fresh device identity.
struct RawPeer {
  explicit RawPeer(asio::io_context& io);
  DeviceId id;
  quic::Endpoint endpoint;
  // A connection to `node` (the Retry included).
  asio::awaitable<quic::Connection> dial(const NetNode& node);
};

// The id of a device that exists nowhere.
DeviceId fresh_device_id();

// A bound UDP socket on loopback that answers nothing; a test may read what arrived.
class SilentAddress {
public:
  SilentAddress();
  ~SilentAddress();
  SilentAddress(const SilentAddress&) = delete;
  SilentAddress& operator=(const SilentAddress&) = delete;
  const AddrPort& address() const { return address_; }

  struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::optional<AddrPort> from;
  };
  // The datagrams that have arrived since the last call, without waiting.
  std::vector<Datagram> take() const;

private:
  int fd_ = -1;
  AddrPort address_;
};

// Parks the test until `clock` has at least `count` sleepers (bounded by real time).
asio::awaitable<bool> until_sleepers(async::ManualClock& clock, std::size_t count);

// The peer's close as the dialing side sees it once the connection ended.
asio::awaitable<quic::CloseInfo> closed_within(quic::Connection& connection,
                                               std::chrono::milliseconds limit = std::chrono::seconds(5));

wire::Msg hello(wire::Intent intent, std::uint32_t min = 1, std::uint32_t max = 1);

}  // namespace marn::net::test
