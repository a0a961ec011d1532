/*
 * Keeps the in-memory state of pairings from start to end, mostly in maps keyed by pairing id or
 * device. A dial or join is entered as a task, and a pairing in its final steps has a slot whose
 * one-shot senders carry the user's answers to the waiting coroutine. Taking an entry or a sender
 * removes it in the same call, so whoever comes second finds nothing and is told so. Beside these,
 * a count per device lets other work wait for pairings to end and decides which pair secret stays.
 */
#include "daemon/core/pairing/pairings.h"

#include "daemon/core/records/status.h"

namespace marn::pairing {
namespace {

MarnError no_such_pairing() { return MarnError::make(ErrorCode::not_found, "no such pairing"); }
MarnError already_answered() {
  return MarnError::make(ErrorCode::invalid_request, "this pairing was already answered");
}

}  // namespace

// The forming figure counts devices, not pairings: two pairings with one device add one.
PairingsGlance Pairings::glance() const {
  return PairingsGlance{.window = window_.has_value(),
                        .waiting = slots_.size(),
                        .tasks = tasks_.size(),
                        .repairs = repairs_.size(),
                        .forming = forming_.size()};
}

void Pairings::open_window(async::MonoTime deadline, bool by_invitation, std::optional<DeviceId> repair) {
  window_ = deadline;
  window_invite_ = by_invitation;
  window_for_ = std::move(repair);
}

std::optional<PairingWindowGrant> Pairings::take_window(async::MonoTime now) {
  // The deadline itself is already outside the window: with a deadline of 60 s, a take at 60 s
  // finds it closed.
  const bool open = window_ && now < *window_;
  window_.reset();
  PairingWindowGrant grant;
  grant.repair = window_for_;
  if (!open) return std::nullopt;
  grant.by_invitation = window_invite_;
  return grant;
}

void Pairings::close_window() {
  window_.reset();
  window_for_.reset();
}

std::optional<std::uint64_t> Pairings::window_secs_left(async::MonoTime now) const {
  return records::pairing_open_secs(window_, now);
}

void Pairings::add_slot(std::string pairing_id, PairingSlot slot) {
  slots_.insert_or_assign(std::move(pairing_id), std::move(slot));
}

void Pairings::remove_slot(const std::string& pairing_id) { slots_.erase(pairing_id); }

void Pairings::mark_shown(const std::string& pairing_id) {
  if (auto it = slots_.find(pairing_id); it != slots_.end()) it->second.shown = true;
}

std::size_t Pairings::waiting() const { return slots_.size(); }

Result<void> Pairings::approve(std::string_view pairing_id, bool approve) {
  auto it = slots_.find(std::string(pairing_id));
  if (it == slots_.end()) return no_such_pairing();
  // Exchanging with nullopt leaves the slot in place without its sender, so a second answer is
  // told apart from an unknown id.
  auto sender = std::exchange(it->second.approve, std::nullopt);
  if (!sender) return already_answered();
  // The joiner never waits for its own approval: the answer simply has no effect there.
  sender->set(approve);
  return {};
}

Result<void> Pairings::confirm(std::string_view pairing_id, bool matches) {
  auto it = slots_.find(std::string(pairing_id));
  if (it == slots_.end()) return no_such_pairing();
  PairingSlot& slot = it->second;
  // Codes that differ, said before the decision, also refuse the request.
  if (!matches) {
    if (auto sender = std::exchange(slot.approve, std::nullopt)) sender->set(false);
  } else if (!slot.shown) {
    // Returns before the confirm sender is taken, so a match given too early does not use up the
    // answer and can be given again once the code is shown.
    return MarnError::make(ErrorCode::invalid_request, "the verification code has not been shown yet");
  }
  auto sender = std::exchange(slot.confirm, std::nullopt);
  if (!sender) return already_answered();
  sender->set(matches);
  return {};
}

// The outer optional separates "no slot with this id" from the inner result, which is an error
// when the slot exists but its cancel was already used.
std::optional<Result<void>> Pairings::cancel_slot(std::string_view pairing_id) {
  auto it = slots_.find(std::string(pairing_id));
  if (it == slots_.end()) return std::nullopt;
  auto sender = std::exchange(it->second.cancel, std::nullopt);
  if (!sender) return Result<void>(MarnError::make(ErrorCode::invalid_request, "this pairing was already cancelled"));
  sender->set(std::monostate{});
  return Result<void>{};
}

void Pairings::start_task(std::string pairing_id, PairingRole role, EntryPath entry,
                          const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body) {
  // Entered first: on the loop the body may run up to its first wait within the spawn.
  tasks_.insert_or_assign(pairing_id, PairTask{{}, role, entry});
  async::TaskHandle task = async::spawn_task(executor, std::move(body));
  // Looked up again because the body may already have run and called forget_task; the handle is
  // then dropped rather than entered for a finished pairing.
  if (auto it = tasks_.find(pairing_id); it != tasks_.end()) it->second.task = std::move(task);
}

bool Pairings::forget_task(const std::string& pairing_id) { return tasks_.erase(pairing_id) > 0; }

std::optional<PairTask> Pairings::take_task(const std::string& pairing_id) {
  auto it = tasks_.find(pairing_id);
  if (it == tasks_.end()) return std::nullopt;
  std::optional<PairTask> taken = std::move(it->second);
  tasks_.erase(it);
  return taken;
}

std::vector<std::pair<std::string, PairTask>> Pairings::take_tasks(EntryPath entry) {
  std::vector<std::pair<std::string, PairTask>> taken;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->second.entry != entry) {
      ++it;
      continue;
    }
    taken.emplace_back(it->first, std::move(it->second));
    // erase gives the iterator after the removed entry, so the loop advances only in the branch
    // that keeps one.
    it = tasks_.erase(it);
  }
  return taken;
}

async::TaskHandle Pairings::task(const std::string& pairing_id) const {
  auto it = tasks_.find(pairing_id);
  return it == tasks_.end() ? async::TaskHandle{} : it->second.task;
}

void Pairings::start_code(std::string pairing_id, const boost::asio::any_io_executor& executor,
                          boost::asio::awaitable<void> body) {
  // Entered first, as a task is.
  active_code_ = ActiveCode{pairing_id, std::nullopt, {}};
  async::TaskHandle task = async::spawn_task(executor, std::move(body));
  // The body may have cleared the code, or another may have taken its place, during the spawn;
  // comparing the id keeps this handle from landing on a different code.
  if (active_code_ && active_code_->pairing_id == pairing_id) active_code_->task = std::move(task);
}

bool Pairings::set_offer(const std::string& pairing_id, CodeOffer offer) {
  // A late answer for a withdrawn code must not overwrite the offer of its successor, so the id
  // has to match.
  if (!active_code_ || active_code_->pairing_id != pairing_id) return false;
  active_code_->offer = std::move(offer);
  return true;
}

bool Pairings::clear_code(const std::string& pairing_id) {
  if (!active_code_ || active_code_->pairing_id != pairing_id) return false;
  active_code_.reset();
  return true;
}

std::optional<ActiveCode> Pairings::take_code(std::optional<std::string_view> only) {
  // A mismatch leaves the active code untouched. Without `only`, whatever is active is taken,
  // possibly nothing.
  if (only && !(active_code_ && active_code_->pairing_id == *only)) return std::nullopt;
  return std::exchange(active_code_, std::nullopt);
}

std::optional<std::pair<std::string, std::optional<CodeOffer>>> Pairings::code() const {
  if (!active_code_) return std::nullopt;
  return std::pair(active_code_->pairing_id, active_code_->offer);
}

void Pairings::mark_repair(std::string pairing_id, const DeviceId& old_id) {
  repairs_.insert_or_assign(std::move(pairing_id), old_id);
}

std::optional<DeviceId> Pairings::take_repair(const std::string& pairing_id) {
  auto it = repairs_.find(pairing_id);
  if (it == repairs_.end()) return std::nullopt;
  std::optional<DeviceId> old_id = it->second;
  repairs_.erase(it);
  return old_id;
}

// A device not yet in the map starts at zero, so its first pairing makes the count 1. Each call
// needs one matching end_forming, or waiters for the device keep waiting.
void Pairings::begin_forming(const DeviceId& id) { ++forming_[id]; }

void Pairings::end_forming(const DeviceId& id) {
  auto it = forming_.find(id);
  // With two pairings running, the first end takes the count from 2 to 1 and the kept order key
  // stays for comparison; the second reaches 0 and drops both entries, so a later pairing starts
  // afresh.
  if (it != forming_.end() && --it->second == 0) {
    forming_.erase(it);
    kept_secret_.erase(id);
  }
  // Notified at every end, not just the last, since a waiter's condition may hold while another
  // pairing with the device still runs.
  forming_done_.notify_all();
}

bool Pairings::is_forming(const DeviceId& id) const { return forming_.contains(id); }

boost::asio::awaitable<bool> Pairings::after_forming(DeviceId id, std::function<bool()> condition) const {
  for (;;) {
    // The ticket is taken before the checks, so a notification arriving between them and the wait
    // still ends the wait.
    const async::Notify::Ticket ticket = forming_done_.listen();
    if (condition()) co_return true;
    const auto it = forming_.find(id);
    if (it == forming_.end() || it->second == 0) co_return condition();
    co_await forming_done_.wait(ticket);
  }
}

// Must be called between begin_forming and end_forming to have a say: outside that span nothing is
// recorded and the answer is true.
bool Pairings::keeps_secret(const DeviceId& id, const std::array<std::uint8_t, 32>& order_key) {
  if (forming_.contains(id)) {
    auto [kept, first] = kept_secret_.try_emplace(id, order_key);
    if (!first) {
      // Arrays compare byte by byte from the front. If the kept key begins with 5, one beginning
      // with 9 is refused, while one beginning with 3 replaces it and gives true; an equal key
      // also gives true.
      if (kept->second < order_key) return false;
      kept->second = order_key;
    }
  }
  return true;
}

}  // namespace marn::pairing
