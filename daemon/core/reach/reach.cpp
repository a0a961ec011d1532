/*
 * Keeps the state that the other parts of reach work on: the discovery's mode and nearby list, the
 * last attempt per device, the held links, the connects under way, the running checks and the
 * owned tasks. Links and connects each carry a serial, so a task that finishes late can tell
 * whether the entry under its device id is still its own. Nothing here takes a lock, so calls must
 * not overlap across threads.
 */
#include "daemon/core/reach/reach.h"

#include <algorithm>
#include <stdexcept>

#include "daemon/async/race.h"

namespace marn::reach {
namespace {

// QUIC application close codes of a link.
constexpr std::uint64_t kCloseReplaced = 0;
constexpr std::uint64_t kCloseDropped = 3;  // the other side reads: not trusted

}  // namespace

Reach::Reach(const identity::Identity& identity, const node::CurrentSettings& settings,
             const identity::TrustedList& trusted, quic::Endpoint& endpoint, const AddrPort& local_addr,
             const node::Overrides& overrides, async::Channel<records::Event>& events, async::Clock& clock,
             const node::Runtime& runtime, async::TaskGroup& tasks, trust::Trust& trust,
             const session::Sessions& sessions, node::Holder holder, ReachLinks links)
    : identity_(identity),
      settings_(settings),
      trusted_(trusted),
      endpoint_(endpoint),
      local_addr_(local_addr),
      overrides_(overrides),
      events_(events),
      clock_(clock),
      runtime_(runtime),
      node_tasks_(tasks),
      trust_(trust),
      sessions_(sessions),
      holder_(std::move(holder)),
      steps_(std::move(links)) {
  // A step left out would be passed over silently wherever reach sets it off.
  if (!steps_.kick || !steps_.serve_link || !steps_.status_changed)
    throw std::invalid_argument("the reach is built with every step it sets off above it");
}

void Reach::end_discovery() {
  // Raised first, so that take_reports drops whatever the ending discovery still has in the
  // channel. Reports are compared for equality only, so skipped numbers do no harm.
  ++generation_;
  set_mode(false, std::nullopt);
  discovery_.reset();
}

void Reach::start_discovery(const discovery::StartParams& params, discovery::Sink sink) {
  auto started = discovery::Discovery::start(params, std::move(sink));
  if (!started) {
    set_mode(false, std::move(started).error());
    return;
  }
  discovery_ = std::move(*started);
  // Active says only that the discovery was started. Announcing and browsing are set by note_state
  // once a state report arrives.
  discovery_active_ = true;
}

// Going inactive also clears the two finer flags, so mode() cannot show an ended discovery as
// announcing. The error is replaced on each call, and nullopt clears it.
void Reach::set_mode(bool active, std::optional<std::string> error) {
  discovery_active_ = active;
  if (!active) {
    discovery_announcing_ = false;
    discovery_browsing_ = false;
  }
  discovery_error_ = std::move(error);
}

void Reach::note_state(const mdns::State& state) {
  discovery_announcing_ = state.announcing;
  discovery_browsing_ = state.browsing;
  discovery_error_ = state.problem;
}

node::DiscoveryMode Reach::mode() const {
  return {.active = discovery_active_, .announcing = discovery_announcing_, .browsing = discovery_browsing_};
}

std::optional<std::string> Reach::discovery_error() const {
  return discovery_error_;
}

std::vector<records::NearbyDevice> Reach::nearby() const {
  return nearby_;
}

// Hands back the old list, which nearby_found needs to work out which paired devices are new.
std::vector<records::NearbyDevice> Reach::replace_nearby(std::vector<records::NearbyDevice> list) {
  return std::exchange(nearby_, std::move(list));
}

// Nullopt means the short id is not listed; an empty vector means it is listed without addresses.
// Only the first matching entry is read, unlike addresses_seen, which joins them all.
std::optional<std::vector<AddrPort>> Reach::nearby_addresses(std::string_view short_id) const {
  auto it = std::find_if(nearby_.begin(), nearby_.end(),
                         [&](const records::NearbyDevice& d) { return d.short_id == short_id; });
  if (it == nearby_.end()) return std::nullopt;
  return it->addresses;
}

std::vector<AddrPort> Reach::addresses_seen(std::string_view short_id) const {
  std::vector<AddrPort> out;
  for (const records::NearbyDevice& nearby : nearby_) {
    if (nearby.short_id == short_id) out.insert(out.end(), nearby.addresses.begin(), nearby.addresses.end());
  }
  return out;
}

std::optional<std::vector<records::NearbyDevice>> Reach::remarked(
    const std::function<void(std::vector<records::NearbyDevice>&)>& mark) {
  // Marking works on a copy, so the lists can be compared afterwards. An unchanged list gives
  // nullopt, which spares remark_nearby an event.
  std::vector<records::NearbyDevice> marked = nearby_;
  mark(marked);
  if (marked == nearby_) return std::nullopt;
  nearby_ = marked;
  return marked;
}

void Reach::record_attempt(const DeviceId& id, records::LastAttempt attempt) {
  attempts_.insert_or_assign(id, std::move(attempt));
}

void Reach::forget_attempt(const DeviceId& id) {
  attempts_.erase(id);
}

// Turns a recorded attempt into a failed one, keeping its time and addresses. Without a record
// nothing is created.
void Reach::amend_attempt(const DeviceId& id, const MarnError& failure) {
  auto it = attempts_.find(id);
  if (it == attempts_.end()) return;
  it->second.path.reset();
  it->second.error = failure;
}

std::optional<records::LastAttempt> Reach::last_attempt(const DeviceId& id) const {
  auto it = attempts_.find(id);
  if (it == attempts_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t Reach::enter_link(const DeviceId& id, const quic::Connection& connection, records::PathKind path) {
  const std::uint64_t serial = ++next_link_;
  // try_emplace leaves an existing entry untouched, so the older connection is still there to be
  // closed before it is overwritten.
  auto [it, fresh] = links_.try_emplace(id, Link{connection, path, serial});
  if (!fresh) {
    // Replaced before the older link's watcher runs again, which then finds the new one and is silent.
    it->second.connection.close(kCloseReplaced, "replaced");
    it->second = Link{connection, path, serial};
  }
  links_changed_.notify_all();
  return serial;
}

// Removes the link only for the watcher that belongs to it. If link 4 was replaced by link 5, the
// watcher of 4 gets false and the new link stays.
bool Reach::release_link(const DeviceId& id, std::uint64_t serial) {
  auto it = links_.find(id);
  if (it == links_.end() || it->second.serial != serial) return false;
  links_.erase(it);
  return true;
}

void Reach::drop_link(const DeviceId& id) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  it->second.connection.close(kCloseDropped, "");
  // With the entry gone, the watcher's release_link returns false, so a dropped link emits no
  // disconnected event.
  links_.erase(it);
}

// A closed connection stays in the map until its watcher runs, so it is filtered out here. The
// pointer holds only until that entry is erased, so callers copy what they need at once.
const Reach::Link* Reach::open_link(const DeviceId& id) const {
  auto it = links_.find(id);
  if (it == links_.end() || it->second.connection.close_info()) return nullptr;
  return &it->second;
}

std::optional<records::PathKind> Reach::link_path(const DeviceId& id) const {
  const Link* link = open_link(id);
  return link ? std::optional(link->path) : std::nullopt;
}

std::optional<quic::Connection> Reach::link_connection(const DeviceId& id) const {
  const Link* link = open_link(id);
  return link ? std::optional(link->connection) : std::nullopt;
}

std::vector<std::pair<DeviceId, records::PathKind>> Reach::connections() const {
  std::vector<std::pair<DeviceId, records::PathKind>> out;
  for (const auto& [id, link] : links_) {
    if (!link.connection.close_info()) out.emplace_back(id, link.path);
  }
  // The map is ordered by id already.
  return out;
}

boost::asio::awaitable<std::optional<records::PathKind>> Reach::wait_for_link(DeviceId id,
                                                                              async::MonoTime deadline) const {
  const async::StopSignal never;
  while (true) {
    // Taken before the look, so that a link held in between still wakes the wait.
    const async::Notify::Ticket ticket = links_changed_.listen();
    // The notification is shared by all devices, so a wake may concern another one; the loop then
    // looks again with a new ticket.
    if (auto path = link_path(id)) co_return path;
    auto woken = co_await async::race(clock_, never, deadline, links_changed_.wait(ticket));
    // Index 2 is the notification. Any other result ends the wait, with one last look in case the
    // link came in just then.
    if (woken.index() != 2) co_return link_path(id);
  }
}

// Reserves the device's place before the task exists and aborts an older connect. The serial
// returned is what the calls below are checked against.
std::uint64_t Reach::begin_connecting(const DeviceId& id) {
  const std::uint64_t serial = ++next_connecting_;
  auto [entry, fresh] = connecting_.try_emplace(id);
  if (!fresh) entry->second.task.abort();
  entry->second = Connecting{{}, serial};
  return serial;
}

// Fails when the place was taken over, ended or taken away before the task could be entered. If a
// second begin_connecting turned serial 7 into 8, entering with 7 returns false and leaves 8
// alone.
bool Reach::enter_connecting(const DeviceId& id, std::uint64_t serial, async::TaskHandle task) {
  auto entry = connecting_.find(id);
  if (entry == connecting_.end() || entry->second.serial != serial) return false;
  entry->second.task = std::move(task);
  return true;
}

bool Reach::is_connecting(const DeviceId& id, std::uint64_t serial) const {
  auto entry = connecting_.find(id);
  return entry != connecting_.end() && entry->second.serial == serial;
}

void Reach::end_connecting(const DeviceId& id, std::uint64_t serial) {
  auto entry = connecting_.find(id);
  // A connect that was superseded must not erase its successor's entry, hence the serial check.
  if (entry != connecting_.end() && entry->second.serial == serial) connecting_.erase(entry);
}

// Removes the entry along with handing out its task, so is_connecting turns false for that connect
// at once. The handle is still the empty one if enter_connecting has not run yet.
std::optional<async::TaskHandle> Reach::take_connecting(const DeviceId& id) {
  auto entry = connecting_.find(id);
  if (entry == connecting_.end()) return std::nullopt;
  std::optional<async::TaskHandle> task = std::move(entry->second.task);
  connecting_.erase(entry);
  return task;
}

bool Reach::start_check(const DeviceId& id) {
  // False means a check of this device is already running. Only the caller that got true should
  // call end_check, or a second check could start beside the first.
  return checks_.insert(id).second;
}

void Reach::end_check(const DeviceId& id) {
  checks_.erase(id);
}

void Reach::own_task(async::TaskHandle task) {
  // Finished tasks are cleared out on each addition, so the list does not grow with every link
  // that ever closed.
  std::erase_if(tasks_, [](const async::TaskHandle& t) { return t.is_finished(); });
  tasks_.push_back(std::move(task));
}

}  // namespace marn::reach
