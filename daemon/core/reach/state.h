#pragma once
// The node's reach block: discovery and what it sees, the held links, the running connection
// attempts and tests, and the last connection attempt per device. Each member has its own
// mutex; none is taken while another is held.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/async/notify.h"
#include "daemon/async/task.h"
#include "daemon/core/common/ids.h"
#include "daemon/core/discovery/discovery.h"
#include "daemon/core/records/reach.h"
#include "daemon/core/records/status.h"
#include "daemon/quic/connection.h"

namespace marn::node {
class Node;
}

namespace marn::reach {

// One held connection to a paired device.
struct Link {
  quic::Connection connection;
  records::PathKind path = records::PathKind::lan;
  std::uint64_t serial = 0;  // tells a link from the one that replaced it
};

// What reach sets off in the concerns above it; every node is built with both.
struct ReachLinks {
  // Wakes the send queue for a device.
  std::function<void(const node::Node&, const DeviceId&)> kick;
  // Serves the transfer sessions the device opens on a link this node dialed.
  std::function<void(const node::Node&, const DeviceId&, const quic::Connection&)> serve_link;
};

struct ReachState {
  explicit ReachState(ReachLinks given) : steps(std::move(given)) {}

  const ReachLinks steps;

  // Held across a restart of discovery, which can take a moment.
  std::mutex discovery_mu;
  std::unique_ptr<discovery::Discovery> discovery;
  // What the status shows of discovery, written when it starts, stops or changes.
  mutable std::mutex discovery_error_mu;
  std::optional<std::string> discovery_error;
  bool discovery_active = false;
  bool discovery_announcing = false;
  bool discovery_browsing = false;
  mutable std::mutex nearby_mu;
  std::vector<records::NearbyDevice> nearby;
  mutable std::mutex attempts_mu;
  std::map<DeviceId, records::LastAttempt> attempts;
  mutable std::mutex links_mu;
  std::map<DeviceId, Link> links;
  std::uint64_t next_link = 0;
  // Woken whenever a link is entered, after it is.
  async::Notify links_changed;
  // The attempt that "connect_now" started, per device; the internet look's are not here.
  struct Connecting {
    async::TaskHandle task;
    std::uint64_t serial = 0;  // tells an attempt from the one that replaced it
  };
  mutable std::mutex connecting_mu;
  std::map<DeviceId, Connecting> connecting;
  std::uint64_t next_connecting = 0;
  mutable std::mutex checks_mu;
  std::set<DeviceId> checks;
  // The links' watchers and the connection tests; joined at shut-down.
  std::mutex tasks_mu;
  std::vector<async::TaskHandle> tasks;
};

}  // namespace marn::reach
