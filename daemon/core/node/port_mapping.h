#pragma once
// Router port mapping as the node runs it: one worker per run that asks the router, renews
// at half the lifetime and records the grant; reconcile and stop release what is held.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/async/task.h"
#include "daemon/common/addr_port.h"
#include "daemon/core/node/config.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/node/node.h"
#include "daemon/core/node/port_map.h"
#include "daemon/core/node/runtime.h"
#include "daemon/core/records/events.h"
#include "daemon/quic/endpoint.h"

namespace marn::node {

// The router's socket address (port 5351) and the local IPv4 address towards it.
struct Router {
  AddrPort router;
  std::array<std::uint8_t, 4> client{};
};

class PortMapping {
public:
  // `holder` keeps the node's block alive for the reconcile task and the worker, as the node's
  // handle they once took did; everything else is the block's and outlives this object's use.
  PortMapping(PortMapConfig config, const std::filesystem::path& data_dir, std::uint16_t internal_port,
              const CurrentSettings& settings, const quic::Endpoint& endpoint,
              async::Channel<records::Event>& events, async::Clock& clock, const Runtime& runtime,
              async::TaskGroup& tasks, Holder holder);

  // The grant, its note and the status, for the candidate lists and for tests.
  const PortMap& map() const { return map_; }

  // The status with "enabled" and the remaining lifetime filled in.
  records::PortMappingStatus status() const;
  // The router's external address while the state is "mapped" and the grant has time left:
  // what the node's candidate lists offer besides its own addresses.
  std::optional<AddrPort> mapped_external() const;
  // Starts or stops the worker as the settings say (in one of the node's tasks).
  void reconcile();
  // Releases what is held, then starts a worker when port mapping is on (in a task of its own).
  boost::asio::awaitable<void> reconcile_now();
  // Stops the worker, releases what is held and sets "off".
  boost::asio::awaitable<void> stop();

private:
  // The configured router, or the default gateway when it is on a local network.
  boost::asio::awaitable<std::optional<Router>> find_router();
  boost::asio::awaitable<std::optional<std::array<std::uint8_t, 4>>> default_gateway();
  boost::asio::awaitable<void> release(const Standing& standing);
  boost::asio::awaitable<void> release_held();
  // `held` keeps the block alive while the task runs.
  boost::asio::awaitable<void> reconcile_holding(std::shared_ptr<const void> held);
  boost::asio::awaitable<void> worker(std::shared_ptr<const void> held);
  // Applies `change` to the status; emits "port_mapping_changed" when the record changed.
  void set_status(const std::function<void(records::PortMappingStatus&)>& change);
  void set_off();
  void fail(records::PortMappingState state, std::optional<std::array<std::uint8_t, 4>> gateway,
            std::string message);
  bool enabled() const;
  std::uint64_t unix_now() const;

  PortMap map_;
  const CurrentSettings& settings_;
  const quic::Endpoint& endpoint_;
  async::Channel<records::Event>& events_;
  async::Clock& clock_;
  const Runtime& runtime_;
  async::TaskGroup& tasks_;
  const Holder holder_;
};

// The node's port mapping, for callers that keep the node.
PortMapping& port_mapping(const Node& node);

}  // namespace marn::node
