#pragma once
// The user's hand on queued transfers: pause, resume, retry, cancel, and the expiry of jobs
// older than the queue's retention. A transfer an attempt runs is never changed here: the
// stop reason and the stop signal tell the attempt, whose conclusion applies the change.
#include <chrono>
#include <optional>
#include <string_view>

#include "daemon/core/node/node.h"
#include "daemon/core/queue/job.h"

namespace marn::queue {

Result<void> pause_transfer(const node::Node& node, std::string_view transfer_id);
Result<void> resume_transfer(const node::Node& node, std::string_view transfer_id);
Result<void> retry_transfer(const node::Node& node, std::string_view transfer_id);
// A paused idle transfer back to waiting with `error`; false when it runs or is not paused.
bool settle_idle(const node::Node& node, const std::shared_ptr<Job>& job, TransferCtl& ctl,
                 std::optional<MarnError> error);
// A queued send being cancelled: a running attempt is stopped, an idle one settled here.
// False when the transfer is not queued.
bool cancel_queued(const node::Node& node, const std::shared_ptr<TransferCtl>& ctl);
// Fails the destinations of jobs past the retention; the time until the next job expires.
std::optional<std::chrono::seconds> expire(const node::Node& node);

}  // namespace marn::queue
