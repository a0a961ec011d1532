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

struct Core {
  explicit Core(CoreParts parts);

  const std::shared_ptr<async::Clock> clock;
  const identity::Identity identity;
  const std::string key_store;
  const std::filesystem::path data_dir;
  quic::Endpoint endpoint;
  CurrentSettings settings;
  identity::TrustedList trust;
  async::Channel<records::Event> events;
  intake::Throttle receive_throttle{intake::Instant{}};  // shared by every reception
  const Overrides overrides;
  Limiter<intake::IpKey> accept_limit;
  Limiter<intake::IpKey> connection_limit;
  Limiter<intake::IpKey> pairing_limit;
  Limiter<DeviceId> text_limit;
  const std::size_t parallel_cap;
  const AddrPort local_addr;
  const Runtime runtime;
  // The node's tasks that no caller joins; a failure is written to standard error.
  async::TaskGroup tasks{report_task_failure};
};

}  // namespace marn::node
