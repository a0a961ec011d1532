#pragma once
// The node's reach: discovery and what it sees, the held links, the running connection
// attempts and tests, and the last connection attempt per device. Touched on the event loop
// only, so nothing here takes a lock: the browse thread's reports cross to the loop through a
// channel.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/clock.h"
#include "daemon/async/notify.h"
#include "daemon/async/task.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/common/ids.h"
#include "daemon/core/discovery/discovery.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/records/reach.h"
#include "daemon/core/records/status.h"
#include "daemon/quic/connection.h"

namespace marn::node {
class Node;
}

namespace marn::reach {

// What reach sets off in the concerns above it; every node is built with all of them.
struct ReachLinks {
  // Wakes the send queue for a device.
  std::function<void(const node::Node&, const DeviceId&)> kick;
  // Serves the transfer sessions the device opens on a link this node dialed.
  std::function<void(const node::Node&, const DeviceId&, const quic::Connection&)> serve_link;
  // Emits the node's status, whose discovery part changed.
  std::function<void(const node::Node&)> status_changed;
};

class Reach {
public:
  explicit Reach(ReachLinks steps) : steps_(std::move(steps)) {}
  Reach(const Reach&) = delete;
  Reach& operator=(const Reach&) = delete;

  const ReachLinks& steps() const { return steps_; }

  // Discovery. Ending forgets the running one (its end withdraws the announcement) and marks
  // the mode inactive.
  // Each end, and the sink of each start, gives discovery a new generation, so that a report
  // of an earlier browse, still on its way to the event loop, is told from the running one's.
  void end_discovery();
  void start_discovery(const discovery::StartParams& params, discovery::Sink sink);
  // The running discovery, for an end off the caller's thread.
  std::unique_ptr<discovery::Discovery> take_discovery();
  // A new generation, for the sink of a discovery about to start.
  std::uint64_t new_generation() { return ++generation_; }
  std::uint64_t generation() const { return generation_; }
  void set_mode(bool active, std::optional<std::string> error);
  void note_state(const mdns::State& state);
  node::DiscoveryMode mode() const;
  std::optional<std::string> discovery_error() const;

  // What discovery sees.
  std::vector<records::NearbyDevice> nearby() const;
  // Gives the list it replaces.
  std::vector<records::NearbyDevice> replace_nearby(std::vector<records::NearbyDevice> list);
  void clear_nearby();
  // The addresses of the first entry with the short id; none when no entry has it.
  std::optional<std::vector<AddrPort>> nearby_addresses(std::string_view short_id) const;
  // The addresses of every entry with the short id, in list order.
  std::vector<AddrPort> addresses_seen(std::string_view short_id) const;
  // Marks a copy of the list and keeps it when the marks changed: that list.
  std::optional<std::vector<records::NearbyDevice>> remark_nearby(
      const std::function<void(std::vector<records::NearbyDevice>&)>& mark);

  // The last connection attempt per device.
  void record_attempt(const DeviceId& id, records::LastAttempt attempt);
  void forget_attempt(const DeviceId& id);
  // Turns the device's last attempt into a failure, when it has one.
  void amend_attempt(const DeviceId& id, const MarnError& failure);
  std::optional<records::LastAttempt> last_attempt(const DeviceId& id) const;

  // Held links, at most one per device. Holding closes an older link of the device with
  // code 0 "replaced" and wakes the waiters; gives the link's serial.
  std::uint64_t hold_link(const DeviceId& id, const quic::Connection& connection, records::PathKind path);
  // Forgets the link when it is still the one of `serial`; whether it was.
  bool release_link(const DeviceId& id, std::uint64_t serial);
  // Closes and forgets the device's link with code 3.
  void drop_link(const DeviceId& id);
  std::optional<records::PathKind> link_path(const DeviceId& id) const;
  std::optional<quic::Connection> link_connection(const DeviceId& id) const;
  // The open links, ascending by device id.
  std::vector<std::pair<DeviceId, records::PathKind>> connections() const;
  // The path of the device's link once one is held, until `deadline`.
  boost::asio::awaitable<std::optional<records::PathKind>> wait_for_link(DeviceId id, async::Clock& clock,
                                                                         async::MonoTime deadline) const;

  // The attempt "connect_now" started, per device. Beginning aborts one that runs for the
  // device and gives the new attempt's serial; its task is entered once spawned.
  std::uint64_t begin_connecting(const DeviceId& id);
  // False when the attempt was replaced or cancelled before its task was entered.
  bool enter_connecting(const DeviceId& id, std::uint64_t serial, async::TaskHandle task);
  // Whether the attempt of `serial` still speaks for its device.
  bool is_connecting(const DeviceId& id, std::uint64_t serial) const;
  // Forgets only the attempt of `serial`: a newer one stays.
  void end_connecting(const DeviceId& id, std::uint64_t serial);
  // The attempt's task, forgotten; none when no attempt runs.
  std::optional<async::TaskHandle> take_connecting(const DeviceId& id);

  // A connection test per device at a time.
  bool start_check(const DeviceId& id);
  void end_check(const DeviceId& id);

  // The links' watchers and the connection tests, until shut-down takes them.
  void own_task(async::TaskHandle task);
  std::vector<async::TaskHandle> take_tasks();

private:
  // One held connection to a paired device.
  struct Link {
    quic::Connection connection;
    records::PathKind path = records::PathKind::lan;
    std::uint64_t serial = 0;  // tells a link from the one that replaced it
  };
  struct Connecting {
    async::TaskHandle task;
    std::uint64_t serial = 0;  // tells an attempt from the one that replaced it
  };

  // The device's link while its connection is open.
  const Link* open_link(const DeviceId& id) const;

  const ReachLinks steps_;

  std::unique_ptr<discovery::Discovery> discovery_;
  std::uint64_t generation_ = 0;
  // What the status shows of discovery, written when it starts, stops or changes.
  std::optional<std::string> discovery_error_;
  bool discovery_active_ = false;
  bool discovery_announcing_ = false;
  bool discovery_browsing_ = false;
  std::vector<records::NearbyDevice> nearby_;
  std::map<DeviceId, records::LastAttempt> attempts_;
  std::map<DeviceId, Link> links_;
  std::uint64_t next_link_ = 0;
  // Woken whenever a link is entered, after it is.
  async::Notify links_changed_;
  // The internet look's attempts are not here.
  std::map<DeviceId, Connecting> connecting_;
  std::uint64_t next_connecting_ = 0;
  std::set<DeviceId> checks_;
  std::vector<async::TaskHandle> tasks_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
Reach& reach(const node::Node& node);

}  // namespace marn::reach
