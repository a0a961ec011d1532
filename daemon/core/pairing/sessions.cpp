#include "daemon/core/pairing/sessions.h"

#include <mutex>
#include <utility>

#include "daemon/core/node/inner.h"
#include "daemon/core/pairing/code.h"

namespace marn::pairing {
namespace {

MarnError no_such_pairing() { return MarnError::make(ErrorCode::not_found, "no such pairing"); }
MarnError already_answered() {
  return MarnError::make(ErrorCode::invalid_request, "this pairing was already answered");
}

}  // namespace

std::string new_pairing_id() { return ids::hex(random_bytes<8>()); }

Forming::Forming(node::Node node, const DeviceId& id) : node_(std::move(node)), id_(id) {
  PairingState& p = node_->inner().pairing;
  std::lock_guard lock(p.forming_mu);
  ++p.forming[id_];
}

Forming::Forming(Forming&& other) noexcept : node_(std::exchange(other.node_, std::nullopt)), id_(other.id_) {}

Forming::~Forming() {
  if (!node_) return;
  PairingState& p = node_->inner().pairing;
  {
    std::lock_guard lock(p.forming_mu);
    auto it = p.forming.find(id_);
    if (it != p.forming.end() && --it->second == 0) {
      p.forming.erase(it);
      p.kept_secret.erase(id_);
    }
  }
  p.forming_done.notify_all();
}

Forming pairing_forming(const node::Node& node, const DeviceId& id) { return Forming(node, id); }

bool is_forming(const node::Node& node, const DeviceId& id) {
  PairingState& p = node.inner().pairing;
  std::lock_guard lock(p.forming_mu);
  return p.forming.contains(id);
}

boost::asio::awaitable<bool> after_pairing(node::Node node, DeviceId id, std::function<bool()> condition) {
  PairingState& p = node.inner().pairing;
  for (;;) {
    const async::Notify::Ticket ticket = p.forming_done.listen();
    if (condition()) co_return true;
    bool forming = false;
    {
      std::lock_guard lock(p.forming_mu);
      const auto it = p.forming.find(id);
      forming = it != p.forming.end() && it->second > 0;
    }
    if (!forming) co_return condition();
    co_await p.forming_done.wait(ticket);
  }
}

bool forget_pair_task(const node::Node& node, const std::string& pairing_id) {
  PairingState& p = node.inner().pairing;
  std::lock_guard lock(p.tasks_mu);
  return p.tasks.erase(pairing_id) > 0;
}

Result<void> approve_pairing(const node::Node& node, std::string_view pairing_id, bool approve) {
  PairingState& p = node.inner().pairing;
  std::lock_guard lock(p.slots_mu);
  auto it = p.slots.find(std::string(pairing_id));
  if (it == p.slots.end()) return no_such_pairing();
  auto sender = std::exchange(it->second.approve, std::nullopt);
  if (!sender) return already_answered();
  // The joiner never waits for its own approval: the answer simply has no effect there.
  sender->set(approve);
  return {};
}

Result<void> confirm_pairing(const node::Node& node, std::string_view pairing_id, bool matches) {
  PairingState& p = node.inner().pairing;
  std::lock_guard lock(p.slots_mu);
  auto it = p.slots.find(std::string(pairing_id));
  if (it == p.slots.end()) return no_such_pairing();
  PairingSlot& slot = it->second;
  // Codes that differ, said before the decision, also refuse the request.
  if (!matches) {
    if (auto sender = std::exchange(slot.approve, std::nullopt)) sender->set(false);
  } else if (!slot.shown) {
    return MarnError::make(ErrorCode::invalid_request, "the verification code has not been shown yet");
  }
  auto sender = std::exchange(slot.confirm, std::nullopt);
  if (!sender) return already_answered();
  sender->set(matches);
  return {};
}

Result<void> cancel_pairing(const node::Node& node, std::string_view pairing_id) {
  PairingState& p = node.inner().pairing;
  const std::string id(pairing_id);
  {
    std::lock_guard lock(p.slots_mu);
    if (auto it = p.slots.find(id); it != p.slots.end()) {
      auto sender = std::exchange(it->second.cancel, std::nullopt);
      if (!sender) return MarnError::make(ErrorCode::invalid_request, "this pairing was already cancelled");
      sender->set(std::monostate{});
      return {};
    }
  }
  if (cancel_pairing_code_of(node, id)) return {};
  std::optional<PairTask> running;
  {
    std::lock_guard lock(p.tasks_mu);
    auto it = p.tasks.find(id);
    if (it == p.tasks.end()) return no_such_pairing();
    running = std::move(it->second);
    p.tasks.erase(it);
  }
  running->task.abort();
  pairing_failed(node, id, running->role, running->entry, cancelled_here());
  return {};
}

void pairing_failed(const node::Node& node, std::string_view pairing_id, PairingRole role, EntryPath entry,
                    const MarnError& error) {
  const std::string id(pairing_id);
  node.emit(records::PairingUpdate{id, records::PairingState::failed, role, entry});
  {
    PairingState& p = node.inner().pairing;
    std::lock_guard lock(p.repairs_mu);
    p.repairs.erase(id);
  }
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
