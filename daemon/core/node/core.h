#pragma once
// The node-level state: what every concern reads (the clock, the identity, the endpoint, the
// settings, the paired devices, the limiters, where work runs). Members without a lock are set
// once, as the node starts, or are touched only on the node's event loop. Each concern's own
// state is not here, nor are the router's port mapping and the reflector's answer: the
// composition root (daemon/core/ops/compose.h) builds them beside this block, and each concern
// reaches its part through the accessor its folder declares. Members are torn down in reverse
// declaration order.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/async/task.h"
#include "daemon/common/addr_port.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/intake/ratelimit.h"
#include "daemon/core/intake/throttle.h"
#include "daemon/core/node/config.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/limiter.h"
#include "daemon/core/node/node.h"
#include "daemon/core/node/runtime.h"
#include "daemon/core/records/events.h"
#include "daemon/quic/endpoint.h"

namespace marn::ops {
struct NodeBlock;
}  // namespace marn::ops

namespace marn::node {

// Standard error, since the output channel carries only the control protocol's lines.
void report_task_failure(const std::string& failure);

// What the start-up hands over to build the node-level state.
struct CoreParts {
  identity::Identity identity;
  std::string key_store;  // backend name of the store holding the device key
  NodeConfig config;
  store::Settings settings;
  identity::TrustStore trust;
  quic::Endpoint endpoint;  // may be invalid where no network is wanted
  AddrPort local_addr;
  // "Ondrix Marn" in the downloads folder, when there is one.
  std::optional<std::filesystem::path> default_download_dir;
  async::Channel<records::Event> events;
  // Every wait of the node takes its time from here; none: the system clock.
  std::shared_ptr<async::Clock> clock;
  Runtime runtime;
};

// The composition root builds it and hands its members to the concern objects by reference.
class Core {
public:
  explicit Core(CoreParts parts);

  // Read by the steps that span concerns (guest_link, net, ops, cored) and by tests.
  const std::shared_ptr<async::Clock>& clock() const { return clock_; }
  const identity::Identity& identity() const { return identity_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  quic::Endpoint& endpoint() { return endpoint_; }
  CurrentSettings& settings() { return settings_; }
  identity::TrustedList& trust() { return trust_; }
  const AddrPort& local_addr() const { return local_addr_; }
  const Runtime& runtime() const { return runtime_; }
  async::TaskGroup& tasks() { return tasks_; }
  // The admission limits, asked by net/ as a peer connects.
  Limiter<intake::IpKey>& accept_limit() { return accept_limit_; }
  Limiter<intake::IpKey>& connection_limit() { return connection_limit_; }
  Limiter<intake::IpKey>& pairing_limit() { return pairing_limit_; }
  // For tests that use up the texts a device may send.
  Limiter<DeviceId>& text_limit() { return text_limit_; }

private:
  // The composition root hands the members without an accessor to the objects it builds; the
  // node's handle reads the settings, the overrides and the events for its own operations.
  friend struct ops::NodeBlock;
  friend class Node;

  const std::shared_ptr<async::Clock> clock_;
  const identity::Identity identity_;
  const std::string key_store_;
  const std::filesystem::path data_dir_;
  quic::Endpoint endpoint_;
  CurrentSettings settings_;
  identity::TrustedList trust_;
  async::Channel<records::Event> events_;
  intake::Throttle receive_throttle_{intake::Instant{}};  // shared by every reception
  const Overrides overrides_;
  Limiter<intake::IpKey> accept_limit_;
  Limiter<intake::IpKey> connection_limit_;
  Limiter<intake::IpKey> pairing_limit_;
  Limiter<DeviceId> text_limit_;
  const std::size_t parallel_cap_;
  const AddrPort local_addr_;
  const Runtime runtime_;
  // The node's tasks that no caller joins; a failure is written to standard error.
  async::TaskGroup tasks_{report_task_failure};
};

}  // namespace marn::node
