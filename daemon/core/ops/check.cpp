/*
 * Tests the connection to one paired device. check_device claims the test through reach and spawns
 * check_task, which has run_check dial the device's addresses and open a session, then ends the
 * claim and emits the result as a DeviceCheck event. What the test learns goes into the reach
 * attempt and the trust record first, so the reachability worked out afterwards rests on the
 * updated record.
 */
#include "daemon/core/ops/check.h"

#include "daemon/core/node/core.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/session/session.h"
#include "daemon/core/ops/devices.h"
#include "daemon/core/trust/trust.h"

namespace marn::ops {
namespace {

// Ends a test's connection once the hello has shown what it had to.
constexpr std::uint64_t kCloseTestDone = 0;

// run_check fills exactly one of the two: `answered` after both the dial and the hello succeeded,
// `failure` otherwise.
struct Outcome {
  std::optional<reach::Dialed> answered;
  std::optional<MarnError> failure;
};

boost::asio::awaitable<Outcome> run_check(node::Node node, identity::TrustedDevice device) {
  const DeviceId& id = device.device_id;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::vector<AddrPort> addresses = reach::reach(node).addresses_for(device, std::nullopt);
  reach::DialReport report = co_await reach::reach(node).dial_report(std::move(addresses), id);
  // Recorded while the report is whole: the branches below move its error or its connection out.
  reach::reach(node).record_attempt(id, records::AttemptPurpose::check, report);
  if (!report.outcome) {
    reach::reach(node).note_dial_failure(id, report);
    co_return Outcome{std::nullopt, std::move(report.outcome).error()};
  }
  reach::Dialed dialed = std::move(*report.outcome);
  auto session = co_await session::sessions(node).open(dialed.connection, wire::Intent::transfer);
  // Closed whether or not the hello succeeded. The address in `dialed` is still read after this.
  dialed.connection.close(kCloseTestDone, "");
  if (!session) {
    if (session.error().code == ErrorCode::not_trusted)
      trust::trust(node).note_status(id, identity::LastStatus::not_trusted);
    // The hello that followed a good dial failed.
    reach::reach(node).amend_attempt(id, session.error());
    co_return Outcome{std::nullopt, std::move(session).error()};
  }
  trust::trust(node).note_connected(id, dialed.address);
  trust::trust(node).emit_devices();
  co_return Outcome{std::move(dialed), std::nullopt};
}

boost::asio::awaitable<void> check_task(node::Node node, identity::TrustedDevice device) {
  const DeviceId id = device.device_id;
  Outcome outcome;
  try {
    outcome = co_await run_check(node, std::move(device));
  } catch (...) {
    // Aborted at shut-down: the test is no longer running, and nobody is told.
    reach::reach(node).end_check(id);
    throw;
  }
  // Ended before the event goes out, so that a listener that answers it with a new test is not
  // turned away as busy.
  reach::reach(node).end_check(id);
  // Read again, as the test may have changed the record, or the device may have been removed
  // during the wait; a removed one is reported as unknown.
  auto now = node.device(id);
  const records::Reachability reach =
      now ? reachability(*now, ops::open_path(node, id)) : records::Reachability::unknown;
  records::DeviceCheck check{.device_id = id,
                             .ok = outcome.answered.has_value(),
                             .reachability = reach,
                             .path = std::nullopt,
                             .address = std::nullopt,
                             .error = std::move(outcome.failure),
                             .attempt = reach::reach(node).last_attempt(id)};
  if (outcome.answered) {
    check.path = records::path_kind_of(outcome.answered->address);
    check.address = outcome.answered->address;
  }
  node.emit(records::Event(std::move(check)));
  // An unknown reachability wakes the queue too; a device found not reachable does not.
  if (reach != records::Reachability::not_reachable) queue::queue(node).kick(id);
}

}  // namespace

// An open connection outranks the record. Without one, a device last seen connected whose first
// address is a LAN one gives local_direct, the same device with no addresses gives unknown, and a
// last status of not_trusted gives not_reachable.
records::Reachability reachability(const identity::TrustedDevice& device, std::optional<records::PathKind> open) {
  if (open) {
    return *open == records::PathKind::lan ? records::Reachability::local_direct
                                           : records::Reachability::internet_direct;
  }
  if (!device.last_status) return records::Reachability::unknown;
  if (*device.last_status != identity::LastStatus::connected) return records::Reachability::not_reachable;
  if (device.addresses.empty()) return records::Reachability::unknown;
  return records::path_kind_of(device.addresses.front()) == records::PathKind::lan
             ? records::Reachability::local_direct
             : records::Reachability::internet_direct;
}

Result<void> check_device(const node::Node& node, const DeviceId& id) {
  auto device = node.device(id);
  if (!device) return std::move(device).error();
  // Claimed after the device lookup, so an unknown device leaves no claim behind. Once claimed,
  // check_task has to reach end_check, or later tests of this device would stay refused.
  if (!reach::reach(node).start_check(id)) {
    return MarnError::make(ErrorCode::busy, "a connection test of this device is already running");
  }
  reach::reach(node).own_task(async::spawn_task(node.core().endpoint().executor(), check_task(node, std::move(*device))));
  return {};
}

}  // namespace marn::ops
