#include "daemon/core/queue/control.h"

#include <algorithm>

#include "daemon/core/node/core.h"
#include "daemon/core/queue/attempt.h"
#include "daemon/core/queue/forgets.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/queue/snapshot.h"
#include "daemon/core/trust/trust.h"

namespace marn::queue {
namespace {

using records::TransferInfo;
using records::TransferState;
using transfer::StopReason;

MarnError ended_for_good() { return MarnError::invalid_request("this transfer has ended and cannot be tried again"); }

// Resets the idle record when `eligible` holds; settles and announces it.
template <class P>
bool reset_if(const node::Node& node, const std::shared_ptr<Job>& job, TransferCtl& ctl, std::optional<MarnError> error,
              P eligible) {
  auto copy = ctl.with_info([&](TransferInfo& info) -> std::optional<TransferInfo> {
    if (ctl.claimed.load() || !eligible(info)) return std::nullopt;
    apply_settled(info, TransferState::waiting_for_device, std::move(error), 0);
    return info;
  });
  if (!copy) return false;
  after_settle(node, job, ctl, *copy);
  return true;
}

// A retry of a transfer whose content changed: the job sends what the disk holds now.
void new_revision(const node::Node& node, const std::shared_ptr<Job>& job) {
  job->revision += 1;
  job->snapshot.reset();
  {
    std::lock_guard pins(job->roots->mu);
    job->roots->reset(job->revision);
  }
  // A copy: settling a destination may change the list.
  const std::vector<Dest> dests = job->destinations;
  for (const Dest& d : dests) {
    const bool reset = reset_if(node, job, *d.ctl, std::nullopt,
                                [](const TransferInfo& info) { return info.state == TransferState::needs_attention; });
    if (reset) queue_kick(node, d.device_id);
  }
  start_preparation(node, job);
}

}  // namespace

Result<void> pause_transfer(const node::Node& node, std::string_view transfer_id) {
  auto found = find_queued(node, transfer_id);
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
    after_settle(node, job, *ctl, *copy);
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

bool settle_idle(const node::Node& node, const std::shared_ptr<Job>& job, TransferCtl& ctl,
                 std::optional<MarnError> error) {
  return reset_if(node, job, ctl, std::move(error),
                  [](const TransferInfo& info) { return info.state == TransferState::paused; });
}

Result<void> resume_transfer(const node::Node& node, std::string_view transfer_id) {
  auto found = find_queued(node, transfer_id);
  if (!found) return std::move(found).error();
  const auto& [job, ctl] = *found;
  const DeviceId device = ctl->snapshot().device_id;
  if (settle_idle(node, job, *ctl, std::nullopt)) {
    queue_kick(node, device);
    return {};
  }
  StopReason pausing = StopReason::pause;
  if (ctl->claimed.load() && ctl->stop_reason.compare_exchange_strong(pausing, StopReason::resume)) return {};
  const TransferState state = state_of(*ctl);
  // The attempt may have concluded "paused" meanwhile.
  if (settle_idle(node, job, *ctl, std::nullopt)) {
    queue_kick(node, device);
    return {};
  }
  if (state < TransferState::completed) return {};
  return MarnError::invalid_request("this transfer is not paused");
}

Result<void> retry_transfer(const node::Node& node, std::string_view transfer_id) {
  auto found = find_queued(node, transfer_id);
  if (!found) return std::move(found).error();
  const auto& [job, ctl] = *found;
  const TransferInfo info = ctl->snapshot();
  switch (info.state) {
    case TransferState::waiting_for_device:
      ctl->set_hold(std::nullopt);
      queue_kick(node, info.device_id);
      return {};
    case TransferState::paused: return resume_transfer(node, transfer_id);
    case TransferState::needs_attention: new_revision(node, job); return {};
    case TransferState::failed:
      if (info.error && info.error->code == ErrorCode::expired) return ended_for_good();
      (void)reset_if(node, job, *ctl, std::nullopt,
                     [](const TransferInfo& i) { return i.state == TransferState::failed; });
      trust::trust(node).emit_devices();
      queue_kick(node, info.device_id);
      return {};
    case TransferState::completed:
    case TransferState::direct_unavailable:
    case TransferState::cancelled: return ended_for_good();
    default: return MarnError::make(ErrorCode::busy, "this transfer is being attempted right now");
  }
}

bool cancel_queued(const node::Node& node, const std::shared_ptr<TransferCtl>& ctl) {
  std::shared_ptr<Job> job = find(node, ctl->id);
  if (!job) return false;
  if (!settle_if_idle(node, job, *ctl, TransferState::cancelled, MarnError::make(ErrorCode::cancelled, "cancelled"))) {
    // An attempt owns it: its conclusion settles it and notes the notice.
    ctl->request_stop(StopReason::cancel);
    return true;
  }
  note_forget(node, *ctl);
  return true;
}

std::optional<std::chrono::seconds> expire(const node::Node& node) {
  const std::optional<std::uint64_t> period = store::queue_retention_secs(node.settings().queue_retention);
  if (!period) return std::nullopt;
  const std::uint64_t now = async::unix_seconds(node.clock().wall_now());
  const std::vector<std::shared_ptr<Job>> jobs = queue::job_queue(node).jobs();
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
      (void)settle_if_idle(node, job, *ctl, TransferState::failed,
                           MarnError::make(ErrorCode::expired, "not delivered within the time set for the queue"));
    }
  }
  if (!next) return std::nullopt;
  return std::chrono::seconds(std::max<std::uint64_t>(1, *next - now));
}

void queue_forget_finished(const node::Node& node, std::span<const std::string> transfer_ids) {
  JobQueue& q = queue::job_queue(node);
  const JobQueue::Forgotten forgotten = q.forget_finished(transfer_ids);
  for (const auto& job : forgotten.gone) {
    q.store().remove(job->job_id);
    drop_outbox(node, *job);
  }
  if (!forgotten.removed) return;
  for (const auto& job : forgotten.kept) try_save_job(*job);
  emit_queue(node);
}

}  // namespace marn::queue
