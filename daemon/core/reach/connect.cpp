#include "daemon/core/reach/connect.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "daemon/async/race.h"
#include "daemon/async/task.h"
#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/reach/candidates.h"
#include "daemon/core/reach/dial_all.h"
#include "daemon/core/reach/links.h"
#include "daemon/core/reach/punch.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/session/session.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

using records::ConnectState;
using records::ConnectUpdate;
using records::PathKind;

// One attempt of a device: `serial` names the "connect_now" attempt, 0 an internet look's.
struct Attempt {
  node::Node node;
  DeviceId id;
  std::uint64_t serial = 0;
};

// Whether the attempt still speaks for its device: one that was replaced or cancelled says
// nothing more, whatever its last wait ended with.
bool current(const Attempt& attempt) {
  return attempt.serial == 0 || reach::reach(attempt.node).is_connecting(attempt.id, attempt.serial);
}

void emit_update(const Attempt& attempt, ConnectUpdate update) {
  if (current(attempt)) attempt.node.emit(records::Event(std::move(update)));
}

MarnError failed(const Attempt& attempt, MarnError error) {
  emit_update(attempt, ConnectUpdate{attempt.id, ConnectState::failed, std::nullopt, error, std::nullopt});
  return error;
}

rendezvous::Secret<32> meeting_secret(const SecretBytes& secret) {
  rendezvous::Secret<32> out;
  std::copy_n(secret.data(), std::min(secret.size(), out.bytes.size()), out.bytes.begin());
  return out;
}

// The path of the device's link once one is held, for at most kLinkWait.
boost::asio::awaitable<std::optional<PathKind>> wait_for_link(node::Node node, DeviceId id) {
  async::Clock& clock = node.clock();
  co_return co_await reach::reach(node).wait_for_link(id, clock, clock.deadline_after(kLinkWait));
}

boost::asio::awaitable<Result<PathKind>> dial_side(Attempt attempt, std::vector<ServiceCandidate> theirs) {
  const node::Node& node = attempt.node;
  const DeviceId& id = attempt.id;
  std::vector<AddrPort> addresses;
  for (const ServiceCandidate& c : theirs) addresses.push_back(c.addr);
  Result<Dialed> dialed = co_await dial_device(node, id, addresses);
  if (!dialed) co_return failed(attempt, std::move(dialed).error());
  auto session = co_await session::sessions(node).open(dialed->connection, wire::Intent::connect);
  if (!session) {
    dialed->connection.close(peer::close_code_for(session.error().code, false), "");
    co_return failed(attempt, std::move(session).error());
  }
  const AddrPort& answered = dialed->address;
  const bool outside = std::any_of(theirs.begin(), theirs.end(),
                                   [&](const ServiceCandidate& c) { return c.reflexive && c.addr == answered; });
  PathKind path = records::path_kind_of(answered);
  if (outside && path != PathKind::lan) path = PathKind::hole_punched;
  // Ended here too, the hello stream gives the other side its place back for the sessions
  // that follow on the link.
  (void)session->stream.finish();
  hold_link(node, id, dialed->connection, path);
  reach::reach(node).steps().serve_link(node, id, dialed->connection);
  co_return path;
}

boost::asio::awaitable<Result<PathKind>> punch_side(Attempt attempt, std::vector<ServiceCandidate> theirs) {
  const node::Node& node = attempt.node;
  std::vector<AddrPort> addresses;
  for (const ServiceCandidate& c : theirs) addresses.push_back(c.addr);
  std::optional<PathKind> path;
  {
    const Punching punching(node, std::move(addresses));
    // The other side's dial arrives at the connection handler, which holds the link.
    path = co_await wait_for_link(node, attempt.id);
  }
  if (!path) co_return failed(attempt, no_address_answered());
  co_return *path;
}

// From the candidates on: the meeting, then the dial or the punch.
boost::asio::awaitable<Result<PathKind>> connect_attempt(Attempt attempt, trust::ChosenService service,
                                                         SecretBytes secret, std::chrono::seconds wait) {
  const node::Node& node = attempt.node;
  const DeviceId& id = attempt.id;
  std::vector<ServiceCandidate> own = co_await own_candidates(node);
  rendezvous::RendezvousRequest request{.url = std::move(service.url),
                                        .candidates = std::move(own),
                                        .limit = wait,
                                        .own = node.core().identity.device_id(),
                                        .peer = id,
                                        .pair_secret = meeting_secret(secret)};
  auto plan = co_await service.client->rendezvous(std::move(request));
  if (!plan) co_return failed(attempt, std::move(plan).error());
  emit_update(attempt, ConnectUpdate{id, ConnectState::connecting, std::nullopt, std::nullopt, std::nullopt});
  co_await node.clock().sleep_for(plan->start_delay);
  std::vector<ServiceCandidate> theirs = usable_candidates(std::move(plan->candidates));
  // The side with the smaller id dials, as for a guest link met through the service.
  if (plan->answering) co_return co_await dial_side(attempt, std::move(theirs));
  co_return co_await punch_side(attempt, std::move(theirs));
}

boost::asio::awaitable<Result<PathKind>> attempt_device(Attempt attempt, std::chrono::seconds wait) {
  const node::Node& node = attempt.node;
  const DeviceId& id = attempt.id;
  if (auto path = link_path(node, id)) co_return *path;
  Result<SecretBytes> secret = connect_preconditions(node, id);
  if (!secret) co_return failed(attempt, std::move(secret).error());
  Result<trust::ChosenService> service = trust::trust(node).pairing_service();
  if (!service) co_return failed(attempt, std::move(service).error());
  const std::uint64_t expires_at = async::unix_seconds(node.clock().wall_now()) + static_cast<std::uint64_t>(wait.count());
  emit_update(attempt, ConnectUpdate{id, ConnectState::looking, std::nullopt, std::nullopt, expires_at});
  co_return co_await connect_attempt(attempt, std::move(*service), std::move(*secret), wait);
}

}  // namespace

Result<SecretBytes> connect_preconditions(const node::Node& node, const DeviceId& id) {
  if (auto device = node.device(id); !device) return std::move(device).error();
  if (auto service = trust::trust(node).pairing_service(); !service) return std::move(service).error();
  std::optional<SecretBytes> secret = trust::trust(node).pair_secret(id);
  if (!secret) {
    return MarnError::make(ErrorCode::no_pair_secret,
                           "this device was paired before connecting over the Internet existed; pair it again");
  }
  return std::move(*secret);
}

boost::asio::awaitable<Result<PathKind>> connect_device(node::Node node, DeviceId id, std::chrono::seconds wait) {
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  Attempt attempt{std::move(node), id};
  co_return co_await attempt_device(std::move(attempt), wait);
}

Result<void> connect_now(const node::Node& node, const DeviceId& id) {
  if (auto checked = connect_preconditions(node, id); !checked) return std::move(checked).error();
  Reach& reach = reach::reach(node);
  const std::uint64_t serial = reach.begin_connecting(id);
  auto body = [](Attempt attempt) -> boost::asio::awaitable<void> {
    (void)co_await attempt_device(std::move(attempt), kConnectNowWait);
  };
  // Only its own entry goes: a newer attempt's stays.
  async::TaskEndHook on_end = [node, id, serial](async::TaskEnd, const std::string&) {
    reach::reach(node).end_connecting(id, serial);
  };
  async::TaskHandle task =
      async::spawn_task(node.core().endpoint.executor(), body(Attempt{node, id, serial}), std::move(on_end));
  own_task(node, task);
  // Replaced or cancelled before its handle was entered; an attempt that already ended is not
  // affected.
  if (!reach.enter_connecting(id, serial, task)) task.abort();
  return {};
}

Result<void> cancel_connect(const node::Node& node, const DeviceId& id) {
  std::optional<async::TaskHandle> task = reach::reach(node).take_connecting(id);
  if (!task) return MarnError::make(ErrorCode::not_found, "no connection attempt is running for this device");
  task->abort();
  node.emit(records::Event(ConnectUpdate{id, ConnectState::failed, std::nullopt,
                                         MarnError::make(ErrorCode::cancelled, "cancelled"), std::nullopt}));
  return {};
}

bool start_check(const node::Node& node, const DeviceId& id) {
  return reach::reach(node).start_check(id);
}

void end_check(const node::Node& node, const DeviceId& id) {
  reach::reach(node).end_check(id);
}

boost::asio::awaitable<void> internet_look(node::Node node, std::vector<DeviceId> devices) {
  if (!node.settings().internet_reachable) co_return;
  if (!trust::trust(node).pairing_service()) co_return;
  if (devices.size() > kMostLooked) devices.resize(kMostLooked);
  std::vector<async::TaskHandle> attempts;
  for (const DeviceId& id : devices) {
    auto body = [](node::Node owner, DeviceId device) -> boost::asio::awaitable<void> {
      (void)co_await connect_device(std::move(owner), device, kLookWait);
    };
    attempts.push_back(async::spawn_task(node.core().endpoint.executor(), body(node, id)));
    own_task(node, attempts.back());
  }
  for (const async::TaskHandle& attempt : attempts) (void)co_await attempt.join();
}

void start_internet_look(const node::Node& node, std::vector<DeviceId> devices) {
  if (!node.core().endpoint.valid()) return;
  own_task(node, async::spawn_task(node.core().endpoint.executor(), internet_look(node, std::move(devices))));
}

}  // namespace marn::reach
