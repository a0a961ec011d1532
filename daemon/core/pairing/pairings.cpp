#include "daemon/core/pairing/pairings.h"

#include "daemon/core/records/status.h"

namespace marn::pairing {
namespace {

MarnError no_such_pairing() { return MarnError::make(ErrorCode::not_found, "no such pairing"); }
MarnError already_answered() {
  return MarnError::make(ErrorCode::invalid_request, "this pairing was already answered");
}

}  // namespace

PairingsGlance Pairings::glance() const {
  PairingsGlance out;
  {
    std::lock_guard lock(window_mu_);
    out.window = window_.has_value();
  }
  {
    std::lock_guard lock(slots_mu_);
    out.waiting = slots_.size();
  }
  {
    std::lock_guard lock(tasks_mu_);
    out.tasks = tasks_.size();
  }
  {
    std::lock_guard lock(repairs_mu_);
    out.repairs = repairs_.size();
  }
  std::lock_guard lock(forming_mu_);
  out.forming = forming_.size();
  return out;
}

void Pairings::open_window(async::MonoTime deadline, bool by_invitation, std::optional<DeviceId> repair) {
  std::lock_guard lock(window_mu_);
  window_ = deadline;
  window_invite_.store(by_invitation);
  std::lock_guard lock_for(window_for_mu_);
  window_for_ = std::move(repair);
}

std::optional<PairingWindowGrant> Pairings::take_window(async::MonoTime now, const std::function<bool()>& take_guest) {
  std::lock_guard lock(window_mu_);
  const bool open = window_ && now < *window_;
  window_.reset();
  PairingWindowGrant grant;
  {
    std::lock_guard lock_for(window_for_mu_);
    grant.repair = window_for_;
  }
  grant.guest = take_guest();
  if (!open) return std::nullopt;
  grant.by_invitation = window_invite_.load();
  return grant;
}

void Pairings::close_window() {
  {
    std::lock_guard lock(window_mu_);
    window_.reset();
  }
  std::lock_guard lock_for(window_for_mu_);
  window_for_.reset();
}

std::optional<std::uint64_t> Pairings::window_secs_left(async::MonoTime now) const {
  std::lock_guard lock(window_mu_);
  return records::pairing_open_secs(window_, now);
}

void Pairings::add_slot(std::string pairing_id, PairingSlot slot) {
  std::lock_guard lock(slots_mu_);
  slots_.insert_or_assign(std::move(pairing_id), std::move(slot));
}

void Pairings::remove_slot(const std::string& pairing_id) {
  std::lock_guard lock(slots_mu_);
  slots_.erase(pairing_id);
}

void Pairings::mark_shown(const std::string& pairing_id) {
  std::lock_guard lock(slots_mu_);
  if (auto it = slots_.find(pairing_id); it != slots_.end()) it->second.shown = true;
}

std::size_t Pairings::waiting() const {
  std::lock_guard lock(slots_mu_);
  return slots_.size();
}

Result<void> Pairings::approve(std::string_view pairing_id, bool approve) {
  std::lock_guard lock(slots_mu_);
  auto it = slots_.find(std::string(pairing_id));
  if (it == slots_.end()) return no_such_pairing();
  auto sender = std::exchange(it->second.approve, std::nullopt);
  if (!sender) return already_answered();
  // The joiner never waits for its own approval: the answer simply has no effect there.
  sender->set(approve);
  return {};
}

Result<void> Pairings::confirm(std::string_view pairing_id, bool matches) {
  std::lock_guard lock(slots_mu_);
  auto it = slots_.find(std::string(pairing_id));
  if (it == slots_.end()) return no_such_pairing();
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

std::optional<Result<void>> Pairings::cancel_slot(std::string_view pairing_id) {
  std::lock_guard lock(slots_mu_);
  auto it = slots_.find(std::string(pairing_id));
  if (it == slots_.end()) return std::nullopt;
  auto sender = std::exchange(it->second.cancel, std::nullopt);
  if (!sender) return Result<void>(MarnError::make(ErrorCode::invalid_request, "this pairing was already cancelled"));
  sender->set(std::monostate{});
  return Result<void>{};
}

void Pairings::start_task(std::string pairing_id, PairingRole role, EntryPath entry,
                          const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body) {
  std::lock_guard lock(tasks_mu_);
  async::TaskHandle task = async::spawn_task(executor, std::move(body));
  tasks_.insert_or_assign(std::move(pairing_id), PairTask{std::move(task), role, entry});
}

bool Pairings::forget_task(const std::string& pairing_id) {
  std::lock_guard lock(tasks_mu_);
  return tasks_.erase(pairing_id) > 0;
}

std::optional<PairTask> Pairings::take_task(const std::string& pairing_id) {
  std::lock_guard lock(tasks_mu_);
  auto it = tasks_.find(pairing_id);
  if (it == tasks_.end()) return std::nullopt;
  std::optional<PairTask> taken = std::move(it->second);
  tasks_.erase(it);
  return taken;
}

std::vector<std::pair<std::string, PairTask>> Pairings::take_tasks(EntryPath entry) {
  std::vector<std::pair<std::string, PairTask>> taken;
  std::lock_guard lock(tasks_mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->second.entry != entry) {
      ++it;
      continue;
    }
    taken.emplace_back(it->first, std::move(it->second));
    it = tasks_.erase(it);
  }
  return taken;
}

async::TaskHandle Pairings::task(const std::string& pairing_id) const {
  std::lock_guard lock(tasks_mu_);
  auto it = tasks_.find(pairing_id);
  return it == tasks_.end() ? async::TaskHandle{} : it->second.task;
}

void Pairings::start_code(std::string pairing_id, const boost::asio::any_io_executor& executor,
                          boost::asio::awaitable<void> body) {
  std::lock_guard lock(code_mu_);
  async::TaskHandle task = async::spawn_task(executor, std::move(body));
  active_code_ = ActiveCode{std::move(pairing_id), std::nullopt, std::move(task)};
}

bool Pairings::set_offer(const std::string& pairing_id, CodeOffer offer) {
  std::lock_guard lock(code_mu_);
  if (!active_code_ || active_code_->pairing_id != pairing_id) return false;
  active_code_->offer = std::move(offer);
  return true;
}

bool Pairings::clear_code(const std::string& pairing_id) {
  std::lock_guard lock(code_mu_);
  if (!active_code_ || active_code_->pairing_id != pairing_id) return false;
  active_code_.reset();
  return true;
}

std::optional<ActiveCode> Pairings::take_code(std::optional<std::string_view> only) {
  std::lock_guard lock(code_mu_);
  if (only && !(active_code_ && active_code_->pairing_id == *only)) return std::nullopt;
  return std::exchange(active_code_, std::nullopt);
}

std::optional<std::pair<std::string, std::optional<CodeOffer>>> Pairings::code() const {
  std::lock_guard lock(code_mu_);
  if (!active_code_) return std::nullopt;
  return std::pair(active_code_->pairing_id, active_code_->offer);
}

void Pairings::mark_repair(std::string pairing_id, const DeviceId& old_id) {
  std::lock_guard lock(repairs_mu_);
  repairs_.insert_or_assign(std::move(pairing_id), old_id);
}

std::optional<DeviceId> Pairings::take_repair(const std::string& pairing_id) {
  std::lock_guard lock(repairs_mu_);
  auto it = repairs_.find(pairing_id);
  if (it == repairs_.end()) return std::nullopt;
  std::optional<DeviceId> old_id = it->second;
  repairs_.erase(it);
  return old_id;
}

void Pairings::begin_forming(const DeviceId& id) {
  std::lock_guard lock(forming_mu_);
  ++forming_[id];
}

void Pairings::end_forming(const DeviceId& id) {
  {
    std::lock_guard lock(forming_mu_);
    auto it = forming_.find(id);
    if (it != forming_.end() && --it->second == 0) {
      forming_.erase(it);
      kept_secret_.erase(id);
    }
  }
  forming_done_.notify_all();
}

bool Pairings::is_forming(const DeviceId& id) const {
  std::lock_guard lock(forming_mu_);
  return forming_.contains(id);
}

boost::asio::awaitable<bool> Pairings::after_forming(DeviceId id, std::function<bool()> condition) const {
  for (;;) {
    const async::Notify::Ticket ticket = forming_done_.listen();
    if (condition()) co_return true;
    bool forming = false;
    {
      std::lock_guard lock(forming_mu_);
      const auto it = forming_.find(id);
      forming = it != forming_.end() && it->second > 0;
    }
    if (!forming) co_return condition();
    co_await forming_done_.wait(ticket);
  }
}

Result<void> Pairings::keep_secret_in_order(const DeviceId& id, const std::array<std::uint8_t, 32>& order_key,
                                            const std::function<Result<void>()>& save) {
  std::lock_guard forming_lock(forming_mu_);
  if (forming_.contains(id)) {
    auto [kept, first] = kept_secret_.try_emplace(id, order_key);
    if (!first) {
      if (kept->second < order_key) return {};
      kept->second = order_key;
    }
  }
  return save();
}

}  // namespace marn::pairing
