#pragma once
// The node's reach: discovery and what it sees, the held links, the running connection
// attempts and tests, the last connection attempt per device, dialing a device, the
// connection step of a send and the internet path. Touched on the event loop only, so nothing
// here takes a lock: the browse thread's reports cross to the loop through a channel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/async/notify.h"
#include "daemon/async/task.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/common/ids.h"
#include "daemon/core/discovery/discovery.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/identity/trusted_list.h"
#include "daemon/core/node/config.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/reach/candidates.h"
#include "daemon/core/reach/dial.h"
#include "daemon/core/reach/send_connection.h"
#include "daemon/core/records/events.h"
#include "daemon/core/records/reach.h"
#include "daemon/core/records/status.h"
#include "daemon/core/session/session.h"
#include "daemon/core/trust/trust.h"
#include "daemon/platform/secret_bytes.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/endpoint.h"

namespace marn::node {
class Node;
struct Runtime;
}  // namespace marn::node

namespace marn::reach {

// What reach sets off in the concerns above it; the composition root binds every one.
struct ReachLinks {
  // Wakes the send queue for a device.
  std::function<void(const DeviceId&)> kick;
  // Serves the transfer sessions the device opens on a link this node dialed.
  std::function<void(const DeviceId&, const quic::Connection&)> serve_link;
  // Emits the node's status, whose discovery part changed.
  std::function<void()> status_changed;
};

class Reach {
public:
  // Everything referenced lives in the node's state block beside the reach. Its coroutines are
  // awaited by callers that keep the block alive; a task it spawns (a link's watcher, a
  // connection attempt, a dial or a punch of its own, an internet look) holds the block through
  // `holder` for its length, as a task holding the node did; the reports of discovery hold only
  // its weak handle.
  Reach(const identity::Identity& identity, const node::CurrentSettings& settings,
        const identity::TrustedList& trusted, quic::Endpoint& endpoint, const AddrPort& local_addr,
        const node::Overrides& overrides, async::Channel<records::Event>& events, async::Clock& clock,
        const node::Runtime& runtime, async::TaskGroup& tasks, trust::Trust& trust,
        const session::Sessions& sessions, node::Holder holder, ReachLinks links);
  Reach(const Reach&) = delete;
  Reach& operator=(const Reach&) = delete;

  // Discovery.
  // Restarts discovery as the settings say. Its reports are applied on `loop`, the node's event
  // loop, which is the caller's.
  void apply_discovery(const boost::asio::any_io_executor& loop);
  // The sink of a discovery about to start. The browse thread's reports cross to `loop`, the
  // node's event loop, through a channel, and are applied there while no later discovery took
  // over: a report of an earlier browse, still on its way after a restart, is dropped.
  discovery::Sink report_sink(const boost::asio::any_io_executor& loop);
  // Withdraws the announcement and ends the browse, on the blocking pool.
  boost::asio::awaitable<void> stop_discovery();
  // What the running discovery does.
  node::DiscoveryMode mode() const;
  std::optional<std::string> discovery_error() const;

  // What discovery sees.
  std::vector<records::NearbyDevice> nearby() const;
  // Gives the list it replaces.
  std::vector<records::NearbyDevice> replace_nearby(std::vector<records::NearbyDevice> list);
  // Marks the paired entries, replaces the list, wakes the queue of each paired device that was
  // not nearby before and emits "nearby_changed".
  void nearby_found(std::vector<records::NearbyDevice> list);
  // The paired marks of the list follow the trusted list; "nearby_changed" when they moved.
  void remark_nearby();
  // The addresses of the first entry with the short id; none when no entry has it.
  std::optional<std::vector<AddrPort>> nearby_addresses(std::string_view short_id) const;
  // The first address, then nearby addresses of the device, then its remembered ones, without
  // repeats.
  std::vector<AddrPort> addresses_for(const identity::TrustedDevice& device,
                                      const std::optional<AddrPort>& first) const;

  // Dialing.
  boost::asio::awaitable<AddressDial> dial_address(AddrPort address, std::optional<DeviceId> expected);
  // Tries `addresses` in order, each for at most kDialAddressLimit on the node's clock, and
  // ends at the first whose peer proves to be `expected` (any device when none). Once an
  // address showed another key, identity_mismatch stays the failure.
  boost::asio::awaitable<DialReport> dial_report(std::vector<AddrPort> addresses, std::optional<DeviceId> expected);
  // One dial per address at the same time, each for at most kDialAddressLimit; the others are
  // aborted at the first success. An address the endpoint refuses at once is passed over.
  // With `options.expected`, another key is identity_mismatch, and once one address showed it,
  // that stays the failure; otherwise the last failure is kept, no_address_answered() when
  // there was none.
  boost::asio::awaitable<Result<Dialed>> dial_all(std::vector<AddrPort> addresses, quic::DialOptions options);
  // dial_all accepting only `device`.
  boost::asio::awaitable<Result<Dialed>> dial_device(DeviceId device, std::vector<AddrPort> addresses);
  // kPunchRounds rounds of one datagram to each dialable address in order, kPunchGap after each
  // round (about 5 s in all), on the node's clock. A send that fails is not retried.
  boost::asio::awaitable<void> punch(std::vector<AddrPort> addresses);
  // punch in a task of its own (see Punching).
  async::TaskHandle start_punch(std::vector<AddrPort> addresses);

  // The last connection attempt per device.
  // Replaces the device's last attempt with what `report` says, stamped now.
  void record_attempt(const DeviceId& device, records::AttemptPurpose purpose, const DialReport& report);
  void record_attempt(const DeviceId& id, records::LastAttempt attempt);
  void forget_attempt(const DeviceId& id);
  // The device's last attempt did not reach it after all: its path goes and `failure` is its
  // error.
  void amend_attempt(const DeviceId& id, const MarnError& failure);
  std::optional<records::LastAttempt> last_attempt(const DeviceId& id) const;
  // The trust store's note of a failed dial: the key seen at the first mismatching address, or
  // the status identity_mismatch / unreachable.
  void note_dial_failure(const DeviceId& device, const DialReport& report);

  // Held links, at most one open QUIC connection per device, watched until it closes. While a
  // link is open the device counts as connected and its path is known.
  // Remembers the answering address, enters the link (closing an older one of the device with
  // code 0 "replaced"), wakes the device's waiters and queue, emits "connected" and starts the
  // watcher that emits "disconnected" when this link closes while still held.
  void hold_link(const DeviceId& id, quic::Connection connection, records::PathKind path);
  // Closes and forgets the device's held link, if any, with code 3; no event follows.
  void drop_link(const DeviceId& id);
  // The path kind of the link held for the device while its connection is open.
  std::optional<records::PathKind> link_path(const DeviceId& id) const;
  // The connection of that link while it is open, for a session of its own on it.
  std::optional<quic::Connection> link_connection(const DeviceId& id) const;
  // The open links, ascending by device id.
  std::vector<std::pair<DeviceId, records::PathKind>> connections() const;
  // The path of the device's link once one is held, until `deadline`.
  boost::asio::awaitable<std::optional<records::PathKind>> wait_for_link(DeviceId id, async::MonoTime deadline) const;

  // The connection step of every send to a paired device. Dials `addresses` in order expecting
  // the device, records the attempt (purpose "transfer") and opens the session. Notes the
  // device's status in the trust store either way; on success remembers the address that
  // answered. `shared` carries the session when the device takes one more on it within the
  // hello's answer time; else the dial follows. `shared` is never closed here.
  boost::asio::awaitable<Result<SendSession>> connect_for_send(identity::TrustedDevice device,
                                                               std::vector<AddrPort> addresses,
                                                               SendConnectionWatch watch,
                                                               std::optional<quic::Connection> shared = std::nullopt);

  // The internet path (connect.h).
  // The device is trusted, the pairing service usable and a pair secret kept: that secret.
  Result<SecretBytes> connect_preconditions(const DeviceId& id) const;
  // Starts an attempt with kConnectNowWait, silently replacing one that runs for the device.
  Result<void> connect_now(const DeviceId& id);
  // Stops the attempt connect_now started; it ends "failed" with "cancelled".
  Result<void> cancel_connect(const DeviceId& id);
  // One attempt: the held link's path at once when there is one, else the meeting (at most
  // `wait`), the dial or the punch, and the path of the link it got.
  boost::asio::awaitable<Result<records::PathKind>> connect_device(DeviceId id, std::chrono::seconds wait);
  // While the user allows reach over the internet and the service is usable: one attempt with
  // kLookWait for each of the first kMostLooked devices at once, until all have ended.
  boost::asio::awaitable<void> internet_look(std::vector<DeviceId> devices);
  // internet_look in a task that shut-down ends.
  void start_internet_look(std::vector<DeviceId> devices);
  // offered_candidates from what the node knows now; asks the reflector when one is set.
  boost::asio::awaitable<std::vector<ServiceCandidate>> own_candidates();

  // A connection test of the device is running from a true start_check to its end_check; false
  // while another one runs.
  bool start_check(const DeviceId& id);
  void end_check(const DeviceId& id);

  // Keeps `task` (a link's watcher, a connection attempt or test) until shut-down, which ends
  // and joins it.
  void own_task(async::TaskHandle task);
  // The shut-down of reach: every owned task is aborted and joined.
  boost::asio::awaitable<void> join_tasks();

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

  struct Attempt;
  // A report of the browse thread, with the generation of the discovery that made it.
  struct Report {
    std::uint64_t generation = 0;
    std::variant<std::vector<records::NearbyDevice>, mdns::State> what;
  };

  // The device's link while its connection is open.
  const Link* open_link(const DeviceId& id) const;

  void emit(records::Event event) const { events_.send(std::move(event)); }

  // Discovery's own state. Each end, and the sink of each start, gives discovery a new
  // generation, so that a report of an earlier browse, still on its way to the event loop, is
  // told from the running one's.
  void end_discovery();
  void start_discovery(const discovery::StartParams& params, discovery::Sink sink);
  void set_mode(bool active, std::optional<std::string> error);
  void note_state(const mdns::State& state);
  // Applies the reports of the running discovery on the event loop while the block lives.
  boost::asio::awaitable<void> take_reports(std::weak_ptr<const void> weak, async::Channel<Report> reports);
  // Marks a copy of the list and keeps it when the marks changed: that list.
  std::optional<std::vector<records::NearbyDevice>> remarked(
      const std::function<void(std::vector<records::NearbyDevice>&)>& mark);
  // The addresses of every entry with the short id, in list order.
  std::vector<AddrPort> addresses_seen(std::string_view short_id) const;

  // Enters the link, closing an older one of the device with code 0 "replaced", and wakes the
  // waiters; gives the link's serial.
  std::uint64_t enter_link(const DeviceId& id, const quic::Connection& connection, records::PathKind path);
  // Forgets the link when it is still the one of `serial`; whether it was.
  bool release_link(const DeviceId& id, std::uint64_t serial);
  boost::asio::awaitable<void> watch_link(std::shared_ptr<const void> keep, DeviceId id, quic::Connection connection,
                                          std::uint64_t serial);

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

  // The steps of one internet attempt (connect.cpp).
  bool current(const Attempt& attempt) const;
  void emit_update(const Attempt& attempt, records::ConnectUpdate update);
  MarnError failed(const Attempt& attempt, MarnError error);
  boost::asio::awaitable<Result<records::PathKind>> attempt_device(Attempt attempt, std::chrono::seconds wait);
  boost::asio::awaitable<Result<records::PathKind>> connect_attempt(Attempt attempt, trust::ChosenService service,
                                                                    SecretBytes secret, std::chrono::seconds wait);
  boost::asio::awaitable<Result<records::PathKind>> dial_side(Attempt attempt, std::vector<ServiceCandidate> theirs);
  boost::asio::awaitable<Result<records::PathKind>> punch_side(Attempt attempt, std::vector<ServiceCandidate> theirs);
  // The transfer session on `connection` to the device at `address`.
  boost::asio::awaitable<Result<SendSession>> open_send_session(DeviceId id, quic::Connection connection,
                                                                AddrPort address, SendConnectionWatch watch);

  const identity::Identity& identity_;
  const node::CurrentSettings& settings_;
  const identity::TrustedList& trusted_;
  quic::Endpoint& endpoint_;
  const AddrPort& local_addr_;
  const node::Overrides& overrides_;
  async::Channel<records::Event>& events_;
  async::Clock& clock_;
  const node::Runtime& runtime_;
  async::TaskGroup& node_tasks_;
  trust::Trust& trust_;
  const session::Sessions& sessions_;
  const node::Holder holder_;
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
