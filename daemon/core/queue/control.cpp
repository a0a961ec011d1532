// The user's hand on queued transfers: pause, resume, retry, cancel, and the expiry of jobs
// older than the queue's retention. A transfer an attempt runs is never changed here: the
// stop reason and the stop signal tell the attempt, whose conclusion applies the change.
#include <algorithm>

#include "daemon/core/node/current_settings.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/trust/trust.h"

namespace marn::queue {
namespace {

using records::TransferInfo;
using records::TransferState;
using transfer::StopReason;

MarnError ended_for_good() { return MarnError::invalid_request("this transfer has ended and cannot be tried again"); }

}  // namespace

bool Queue::reset_if(const std::shared_ptr<Job>& job, TransferCtl& ctl, std::optional<MarnError> error,
                     TransferState from) {
  auto copy = ctl.with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
    if (ctl.claimed.load() || info.state != from) return std::nullopt;
    apply_settled(info, TransferState::waiting_for_device, std::move(error), 0);
    return info;
  });
  if (!copy) return false;
  after_settle(job, ctl, *copy);
  return true;
}

// A retry of a transfer whose content changed: the job sends what the disk holds now.
void Queue::new_revision(const std::shared_ptr<Job>& job) {
  job->revision += 1;
  job->snapshot.reset();
  job->snapshot_scan.reset();
  job->snapshot_unsaved = false;
  {
    std::lock_guard pins(job->roots->mu);
    job->roots->reset(job->revision);
  }
  // A copy: settling a destination may change the list.
  const std::vector<Dest> dests = job->destinations;
  for (const Dest& d : dests) {
    const bool reset = reset_if(job, *d.ctl, std::nullopt, TransferState::needs_attention);
    if (reset) kick(d.device_id);
  }
  start_preparation(job);
}

Result<void> Queue::pause_transfer(std::string_view transfer_id) {
  auto found = find_queued(transfer_id);
  if (!found) return std::move(found).error();
  // Not a structured binding: clang 14 cannot capture one in the lambda below.
  const auto& job = found->first;
  const auto& ctl = found->second;
  auto copy = ctl->with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
    if (ctl->claimed.load() || info.state >= TransferState::completed) return std::nullopt;
    apply_settled(info, TransferState::paused, std::nullopt, 0);
    return info;
  });
  if (copy) {
    after_settle(job, *ctl, *copy);
    return {};
  }
  if (state_of(*ctl) < TransferState::completed) {
    // A resume that had taken the pause back is itself taken back; the signal is up already.
    StopReason taken_back = StopReason::resume;
    if (!ctl->stop_reason.compare_exchange_strong(taken_back, StopReason::pause)) ctl->request_stop(StopReason::pause);
    return {};
  }
  return MarnError::invalid_request("this transfer cannot be paused in its state");
}

bool Queue::settle_idle(const std::shared_ptr<Job>& job, TransferCtl& ctl, std::optional<MarnError> error) {
  return reset_if(job, ctl, std::move(error), TransferState::paused);
}

Result<void> Queue::resume_transfer(std::string_view transfer_id) {
  auto found = find_queued(transfer_id);
  if (!found) return std::move(found).error();
  const auto& [job, ctl] = *found;
  const DeviceId device = ctl->snapshot().device_id;
  if (settle_idle(job, *ctl, std::nullopt)) {
    kick(device);
    return {};
  }
  StopReason pausing = StopReason::pause;
  if (ctl->claimed.load() && ctl->stop_reason.compare_exchange_strong(pausing, StopReason::resume)) return {};
  const TransferState state = state_of(*ctl);
  // The attempt may have concluded "paused" meanwhile.
  if (settle_idle(job, *ctl, std::nullopt)) {
    kick(device);
    return {};
  }
  if (state < TransferState::completed) return {};
  return MarnError::invalid_request("this transfer is not paused");
}

Result<void> Queue::retry_transfer(std::string_view transfer_id) {
  auto found = find_queued(transfer_id);
  if (!found) return std::move(found).error();
  const auto& [job, ctl] = *found;
  const TransferInfo info = ctl->snapshot();
  switch (info.state) {
    case TransferState::waiting_for_device:
      ctl->set_hold(std::nullopt);
      kick(info.device_id);
      return {};
    case TransferState::paused: return resume_transfer(transfer_id);
    case TransferState::needs_attention: new_revision(job); return {};
    case TransferState::failed:
      if (info.error && info.error->code == ErrorCode::expired) return ended_for_good();
      (void)reset_if(job, *ctl, std::nullopt, TransferState::failed);
      trust_.emit_devices();
      kick(info.device_id);
      return {};
    case TransferState::completed:
    case TransferState::direct_unavailable:
    case TransferState::cancelled: return ended_for_good();
    default: return MarnError::make(ErrorCode::busy, "this transfer is being attempted right now");
  }
}

bool Queue::cancel_queued(const std::shared_ptr<TransferCtl>& ctl) {
  std::shared_ptr<Job> job = find(ctl->id);
  if (!job) return false;
  if (!settle_if_idle(job, *ctl, TransferState::cancelled, MarnError::make(ErrorCode::cancelled, "cancelled"))) {
    // An attempt owns it: its conclusion settles it and notes the notice.
    ctl->request_stop(StopReason::cancel);
    return true;
  }
  note_forget(*ctl);
  return true;
}

std::optional<std::chrono::seconds> Queue::expire() {
  const std::optional<std::uint64_t> period = store::queue_retention_secs(settings_.snapshot().queue_retention);
  if (!period) return std::nullopt;
  const std::uint64_t now = async::unix_seconds(clock_.wall_now());
  const std::vector<std::shared_ptr<Job>> jobs = state_.jobs();
  std::optional<std::uint64_t> next;
  for (const auto& job : jobs) {
    const std::vector<std::shared_ptr<TransferCtl>> ctls = controls_of(*job);
    const std::uint64_t ends = job->created_at + *period;
    for (const auto& ctl : ctls) {
      if (records::is_finished(state_of(*ctl))) continue;
      if (now < ends) {
        next = std::min(next.value_or(ends), ends);
        continue;
      }
      // A running destination is left to a later pass.
      (void)settle_if_idle(job, *ctl, TransferState::failed,
                           MarnError::make(ErrorCode::expired, "not delivered within the time set for the queue"));
    }
  }
  if (!next) return std::nullopt;
  return std::chrono::seconds(std::max<std::uint64_t>(1, *next - now));
}

void Queue::forget_finished(std::span<const std::string> transfer_ids) {
  JobQueue& q = state_;
  const JobQueue::Forgotten forgotten = q.forget_finished(transfer_ids);
  for (const auto& job : forgotten.gone) {
    q.store().remove(job->job_id);
    drop_outbox(*job);
  }
  if (!forgotten.removed) return;
  for (const auto& job : forgotten.kept) try_save_job(*job);
  emit_queue();
}

}  // namespace marn::queue
