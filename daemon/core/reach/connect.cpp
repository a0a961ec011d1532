/*
 * Brings up a link to a trusted device by meeting it through the pairing service. attempt_device
 * returns a link that is already there, or checks the preconditions and passes on to
 * connect_attempt, which gets a plan from the service and then either dials or punches.
 * connect_now runs this as a task entered under a serial, so that a replaced or cancelled attempt
 * falls silent. An internet look starts its attempts with serial 0, which need no such entry.
 */
#include "daemon/core/reach/connect.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "daemon/async/race.h"
#include "daemon/async/task.h"
#include "daemon/core/node/node.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/reach/candidates.h"
#include "daemon/core/reach/dial_all.h"
#include "daemon/core/reach/punch.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/session/session.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

using records::ConnectState;
using records::ConnectUpdate;
using records::PathKind;

// Copies the smaller of the two sizes, so a secret longer than 32 bytes gives its first 32.
rendezvous::Secret<32> meeting_secret(const SecretBytes& secret) {
  rendezvous::Secret<32> out;
  std::copy_n(secret.data(), std::min(secret.size(), out.bytes.size()), out.bytes.begin());
  return out;
}

}  // namespace

// One attempt of a device: `serial` names the "connect_now" attempt, 0 an internet look's.
struct Reach::Attempt {
  DeviceId id;
  std::uint64_t serial = 0;
};

// Whether the attempt still speaks for its device: one that was replaced or cancelled says
// nothing more, whatever its last wait ended with.
bool Reach::current(const Attempt& attempt) const {
  return attempt.serial == 0 || is_connecting(attempt.id, attempt.serial);
}

void Reach::emit_update(const Attempt& attempt, ConnectUpdate update) {
  if (current(attempt)) emit(records::Event(std::move(update)));
}

// Hands the error back after reporting it, so co_return failed(...) both announces the reason and
// ends the attempt. The update is dropped when the attempt is no longer current, but the caller
// gets the error either way.
MarnError Reach::failed(const Attempt& attempt, MarnError error) {
  emit_update(attempt, ConnectUpdate{attempt.id, ConnectState::failed, std::nullopt, error, std::nullopt});
  return error;
}

boost::asio::awaitable<Result<PathKind>> Reach::dial_side(Attempt attempt, std::vector<ServiceCandidate> theirs) {
  const DeviceId& id = attempt.id;
  std::vector<AddrPort> addresses;
  for (const ServiceCandidate& c : theirs) addresses.push_back(c.addr);
  Result<Dialed> dialed = co_await dial_device(id, addresses);
  if (!dialed) co_return failed(attempt, std::move(dialed).error());
  auto session = co_await sessions_.open(dialed->connection, wire::Intent::connect);
  if (!session) {
    // The connection is up although the session was not opened, so it is closed here with a code
    // taken from the error.
    dialed->connection.close(peer::close_code_for(session.error().code, false), "");
    co_return failed(attempt, std::move(session).error());
  }
  const AddrPort& answered = dialed->address;
  const bool outside = std::any_of(theirs.begin(), theirs.end(),
                                   [&](const ServiceCandidate& c) { return c.reflexive && c.addr == answered; });
  PathKind path = records::path_kind_of(answered);
  // An answer from an address marked reflexive counts as hole punched, except on the local
  // network: there the path stays lan in spite of the mark.
  if (outside && path != PathKind::lan) path = PathKind::hole_punched;
  // Ended here too, the hello stream gives the other side its place back for the sessions
  // that follow on the link.
  (void)session->stream.finish();
  hold_link(id, dialed->connection, path);
  steps_.serve_link(id, dialed->connection);
  co_return path;
}

boost::asio::awaitable<Result<PathKind>> Reach::punch_side(Attempt attempt, std::vector<ServiceCandidate> theirs) {
  std::vector<AddrPort> addresses;
  for (const ServiceCandidate& c : theirs) addresses.push_back(c.addr);
  std::optional<PathKind> path;
  {
    // The inner block ends this object's life before path is judged, whether a link came or
    // kLinkWait ran out.
    const Punching punching(*this, std::move(addresses));
    // The other side's dial arrives at the connection handler, which holds the link.
    path = co_await wait_for_link(attempt.id, clock_.deadline_after(kLinkWait));
  }
  if (!path) co_return failed(attempt, no_address_answered());
  co_return *path;
}

// From the candidates on: the meeting, then the dial or the punch.
boost::asio::awaitable<Result<PathKind>> Reach::connect_attempt(Attempt attempt, trust::ChosenService service,
                                                                SecretBytes secret, std::chrono::seconds wait) {
  const DeviceId& id = attempt.id;
  std::vector<ServiceCandidate> own = co_await own_candidates();
  rendezvous::RendezvousRequest request{.url = std::move(service.url),
                                        .candidates = std::move(own),
                                        .limit = wait,
                                        .own = identity_.device_id(),
                                        .peer = id,
                                        .pair_secret = meeting_secret(secret)};
  auto plan = co_await service.client->rendezvous(std::move(request));
  if (!plan) co_return failed(attempt, std::move(plan).error());
  emit_update(attempt, ConnectUpdate{id, ConnectState::connecting, std::nullopt, std::nullopt, std::nullopt});
  co_await clock_.sleep_for(plan->start_delay);
  std::vector<ServiceCandidate> theirs = usable_candidates(std::move(plan->candidates));
  // The side with the smaller id dials, as for a guest link met through the service.
  if (plan->answering) co_return co_await dial_side(attempt, std::move(theirs));
  co_return co_await punch_side(attempt, std::move(theirs));
}

boost::asio::awaitable<Result<PathKind>> Reach::attempt_device(Attempt attempt, std::chrono::seconds wait) {
  const DeviceId& id = attempt.id;
  // A link already held ends the attempt at once, with no update and no use of the service.
  if (auto path = link_path(id)) co_return *path;
  // Checked here even though connect_now did so before: this runs later, in a task, and
  // connect_device arrives without a check.
  Result<SecretBytes> secret = connect_preconditions(id);
  if (!secret) co_return failed(attempt, std::move(secret).error());
  Result<trust::ChosenService> service = trust_.pairing_service();
  if (!service) co_return failed(attempt, std::move(service).error());
  // Wall-clock seconds plus the same wait that limits the meeting: at 1000 with a wait of 60, the
  // update says 1060.
  const std::uint64_t expires_at = async::unix_seconds(clock_.wall_now()) + static_cast<std::uint64_t>(wait.count());
  emit_update(attempt, ConnectUpdate{id, ConnectState::looking, std::nullopt, std::nullopt, expires_at});
  co_return co_await connect_attempt(attempt, std::move(*service), std::move(*secret), wait);
}

// The order of the checks picks the error: an unknown device comes before a missing service, and
// that before a missing secret. Nothing is awaited, so connect_now can refuse directly.
Result<SecretBytes> Reach::connect_preconditions(const DeviceId& id) const {
  if (!trusted_.find(id)) return node::unknown_device();
  if (auto service = trust_.pairing_service(); !service) return std::move(service).error();
  std::optional<SecretBytes> secret = trust_.pair_secret(id);
  if (!secret) {
    return MarnError::make(ErrorCode::no_pair_secret,
                           "this device was paired before connecting over the Internet existed; pair it again");
  }
  return std::move(*secret);
}

// Leaves serial at 0, so current holds throughout and updates go out without an entry for the
// device.
boost::asio::awaitable<Result<PathKind>> Reach::connect_device(DeviceId id, std::chrono::seconds wait) {
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  Attempt attempt{id};
  co_return co_await attempt_device(std::move(attempt), wait);
}

Result<void> Reach::connect_now(const DeviceId& id) {
  // A refusal here goes to the caller as the result and emits no event.
  if (auto checked = connect_preconditions(id); !checked) return std::move(checked).error();
  const std::uint64_t serial = begin_connecting(id);
  // Captures nothing: a coroutine's parameters live in its frame, whereas captures would vanish
  // with the lambda while the task still runs. The unnamed pointer is there to be held until the
  // coroutine is done.
  auto body = [](std::shared_ptr<const void> /*held*/, Reach& reach, Attempt attempt) -> boost::asio::awaitable<void> {
    (void)co_await reach.attempt_device(std::move(attempt), kConnectNowWait);
  };
  // Only its own entry goes: a newer attempt's stays. The hook holds the block as the task does.
  async::TaskEndHook on_end = [this, held = holder_.hold(), id, serial](async::TaskEnd, const std::string&) {
    end_connecting(id, serial);
  };
  async::TaskHandle task =
      async::spawn_task(endpoint_.executor(), body(holder_.hold(), *this, Attempt{id, serial}), std::move(on_end));
  own_task(task);
  // Replaced or cancelled before its handle was entered; an attempt that already ended is not
  // affected.
  if (!enter_connecting(id, serial, task)) task.abort();
  return {};
}

Result<void> Reach::cancel_connect(const DeviceId& id) {
  std::optional<async::TaskHandle> task = take_connecting(id);
  if (!task) return MarnError::make(ErrorCode::not_found, "no connection attempt is running for this device");
  task->abort();
  // Emitted directly because emit_update would drop it: with its entry taken out, the attempt is
  // no longer current. For the same reason the aborted task adds no second failure.
  emit(records::Event(ConnectUpdate{id, ConnectState::failed, std::nullopt,
                                    MarnError::make(ErrorCode::cancelled, "cancelled"), std::nullopt}));
  return {};
}

boost::asio::awaitable<void> Reach::internet_look(std::vector<DeviceId> devices) {
  if (!settings_.snapshot().internet_reachable) co_return;
  if (!trust_.pairing_service()) co_return;
  // Devices past the limit are left out of this look, so the caller's order decides which are
  // tried.
  if (devices.size() > kMostLooked) devices.resize(kMostLooked);
  std::vector<async::TaskHandle> attempts;
  for (const DeviceId& id : devices) {
    auto body = [](std::shared_ptr<const void> /*held*/, Reach& reach,
                   DeviceId device) -> boost::asio::awaitable<void> {
      (void)co_await reach.connect_device(device, kLookWait);
    };
    // All attempts are started before the first is joined, so they run side by side and the look
    // lasts about as long as the slowest one, not the sum.
    attempts.push_back(async::spawn_task(endpoint_.executor(), body(holder_.hold(), *this, id)));
    own_task(attempts.back());
  }
  for (const async::TaskHandle& attempt : attempts) (void)co_await attempt.join();
}

void Reach::start_internet_look(std::vector<DeviceId> devices) {
  // The executor comes from the endpoint, so without a valid one there is nothing to run the look
  // on.
  if (!endpoint_.valid()) return;
  auto body = [](std::shared_ptr<const void> /*held*/, Reach& reach,
                 std::vector<DeviceId> looked) -> boost::asio::awaitable<void> {
    co_await reach.internet_look(std::move(looked));
  };
  own_task(async::spawn_task(endpoint_.executor(), body(holder_.hold(), *this, std::move(devices))));
}

}  // namespace marn::reach
