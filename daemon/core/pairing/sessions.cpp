#include "daemon/core/pairing/sessions.h"

#include <utility>

#include "daemon/core/node/core.h"
#include "daemon/core/pairing/code.h"
#include "daemon/core/pairing/pairings.h"

namespace marn::pairing {
std::string new_pairing_id() { return ids::hex(random_bytes<8>()); }

Forming::Forming(node::Node node, const DeviceId& id) : node_(std::move(node)), id_(id) {
  pairing::pairings(*node_).begin_forming(id_);
}

Forming::Forming(Forming&& other) noexcept : node_(std::exchange(other.node_, std::nullopt)), id_(other.id_) {}

Forming::~Forming() {
  if (node_) pairing::pairings(*node_).end_forming(id_);
}

Forming pairing_forming(const node::Node& node, const DeviceId& id) { return Forming(node, id); }

bool is_forming(const node::Node& node, const DeviceId& id) { return pairing::pairings(node).is_forming(id); }

boost::asio::awaitable<bool> after_pairing(node::Node node, DeviceId id, std::function<bool()> condition) {
  co_return co_await pairing::pairings(node).after_forming(id, std::move(condition));
}

bool forget_pair_task(const node::Node& node, const std::string& pairing_id) {
  return pairing::pairings(node).forget_task(pairing_id);
}

Result<void> approve_pairing(const node::Node& node, std::string_view pairing_id, bool approve) {
  return pairing::pairings(node).approve(pairing_id, approve);
}

Result<void> confirm_pairing(const node::Node& node, std::string_view pairing_id, bool matches) {
  return pairing::pairings(node).confirm(pairing_id, matches);
}

Result<void> cancel_pairing(const node::Node& node, std::string_view pairing_id) {
  Pairings& p = pairing::pairings(node);
  const std::string id(pairing_id);
  if (std::optional<Result<void>> answered = p.cancel_slot(id)) return std::move(*answered);
  if (cancel_pairing_code_of(node, id)) return {};
  std::optional<PairTask> running = p.take_task(id);
  if (!running) return MarnError::make(ErrorCode::not_found, "no such pairing");
  running->task.abort();
  pairing_failed(node, id, running->role, running->entry, cancelled_here());
  return {};
}

void pairing_failed(const node::Node& node, std::string_view pairing_id, PairingRole role, EntryPath entry,
                    const MarnError& error) {
  const std::string id(pairing_id);
  node.emit(records::PairingUpdate{id, records::PairingState::failed, role, entry});
  (void)pairing::pairings(node).take_repair(id);
  records::PairingFinished finished;
  finished.pairing_id = id;
  finished.error = error;
  node.emit(std::move(finished));
}

MarnError rejected(std::string message) { return MarnError::make(ErrorCode::pairing_rejected, std::move(message)); }

MarnError cancelled_there() {
  return MarnError::make(ErrorCode::cancelled_by_peer, "the pairing was cancelled on the other device");
}

MarnError cancelled_here() { return MarnError::make(ErrorCode::cancelled, "the pairing was cancelled on this device"); }

MarnError wrong_purpose(bool wants_guest) {
  return MarnError::make(
      ErrorCode::wrong_purpose,
      wants_guest ? "this invitation is for a permanent pairing, not for a guest session: use it in \"Add device\", "
                    "or ask for a guest invitation"
                  : "this invitation is for a guest session, not for a permanent pairing: use it in \"Join as "
                    "Guest\", or ask for a pairing invitation");
}

MarnError other_purpose(bool offered_guest) {
  return rejected(offered_guest
                      ? "this device offered a guest session, the other device asked for a permanent pairing"
                      : "the other device asked for a guest session, this device offered a permanent pairing");
}

}  // namespace marn::pairing
