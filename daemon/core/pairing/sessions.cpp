/*
 * Carries the local control of running pairings: new ids, the mark on a device being paired, the
 * user's answers and the errors a pairing ends with. Pairing's methods here mostly hand over to
 * Pairings, which holds the shared state. Cancelling is the exception: it looks for the pairing in
 * its final steps, then as an offered code, then as a running task.
 */
#include "daemon/core/pairing/sessions.h"

#include <utility>

#include "daemon/core/pairing/pairing.h"

namespace marn::pairing {
std::string new_pairing_id() { return ids::hex(random_bytes<8>()); }

Forming::Forming(Pairings& pairings, const DeviceId& id) : pairings_(&pairings), id_(id) {
  pairings_->begin_forming(id_);
}

// Emptying the other pointer leaves the moved-from object nothing to end, so one begin_forming is
// matched by one end_forming.
Forming::Forming(Forming&& other) noexcept : pairings_(std::exchange(other.pairings_, nullptr)), id_(other.id_) {}

Forming::~Forming() {
  if (pairings_) pairings_->end_forming(id_);
}

Forming Pairing::pairing_forming(const DeviceId& id) { return Forming(pairings_, id); }

bool Pairing::is_forming(const DeviceId& id) const { return pairings_.is_forming(id); }

// The id is taken by value because the coroutine may suspend, and a reference could outlive the
// caller's object.
boost::asio::awaitable<bool> Pairing::after_pairing(DeviceId id, std::function<bool()> condition) {
  co_return co_await pairings_.after_forming(id, std::move(condition));
}

bool Pairing::forget_pair_task(const std::string& pairing_id) { return pairings_.forget_task(pairing_id); }

Result<void> Pairing::approve_pairing(std::string_view pairing_id, bool approve) {
  return pairings_.approve(pairing_id, approve);
}

Result<void> Pairing::confirm_pairing(std::string_view pairing_id, bool matches) {
  return pairings_.confirm(pairing_id, matches);
}

Result<void> Pairing::cancel_pairing(std::string_view pairing_id) {
  const std::string id(pairing_id);
  // A result from the slot is final, even an error: neither the code nor the tasks are tried after
  // it.
  if (std::optional<Result<void>> answered = pairings_.cancel_slot(id)) return std::move(*answered);
  if (cancel_pairing_code_of(id)) return {};
  // Taking the entry yields the handle together with the role and entry path, which the failure
  // report still needs after the abort.
  std::optional<PairTask> running = pairings_.take_task(id);
  if (!running) return MarnError::make(ErrorCode::not_found, "no such pairing");
  running->task.abort();
  pairing_failed(id, running->role, running->entry, cancelled_here());
  return {};
}

void Pairing::pairing_failed(std::string_view pairing_id, PairingRole role, EntryPath entry, const MarnError& error) {
  const std::string id(pairing_id);
  // The failed state goes out before the finished event that carries the error; the pairing's
  // re-pair entry is dropped in between.
  emit(records::PairingUpdate{id, records::PairingState::failed, role, entry});
  (void)pairings_.take_repair(id);
  records::PairingFinished finished;
  finished.pairing_id = id;
  finished.error = error;
  emit(std::move(finished));
}

MarnError rejected(std::string message) { return MarnError::make(ErrorCode::pairing_rejected, std::move(message)); }

MarnError cancelled_there() {
  return MarnError::make(ErrorCode::cancelled_by_peer, "the pairing was cancelled on the other device");
}

MarnError cancelled_here() { return MarnError::make(ErrorCode::cancelled, "the pairing was cancelled on this device"); }

// The flag is what this side wanted, so the text names the opposite: true says the invitation is
// for a permanent pairing.
MarnError wrong_purpose(bool wants_guest) {
  return MarnError::make(
      ErrorCode::wrong_purpose,
      wants_guest ? "this invitation is for a permanent pairing, not for a guest session: use it in \"Add device\", "
                    "or ask for a guest invitation"
                  : "this invitation is for a guest session, not for a permanent pairing: use it in \"Join as "
                    "Guest\", or ask for a pairing invitation");
}

// Built on rejected, so its code is pairing_rejected, not wrong_purpose.
MarnError other_purpose(bool offered_guest) {
  return rejected(offered_guest
                      ? "this device offered a guest session, the other device asked for a permanent pairing"
                      : "the other device asked for a guest session, this device offered a permanent pairing");
}

}  // namespace marn::pairing
