// What the history asks of the queue: the job a transfer belonged to, and sending an entry's
// paths again as a new job.
#include "daemon/core/queue/queue.h"

namespace marn::queue {

std::optional<history::QueuedJob> Queue::job_for_history(const std::string& transfer_id) const {
  const std::shared_ptr<Job> job = find(transfer_id);
  if (!job) return std::nullopt;
  history::QueuedJob out{.text_hint = job->meta.text_hint, .outbox = job->meta.outbox, .paths = {}};
  out.paths.assign(job->paths.begin(), job->paths.end());
  return out;
}

Result<history::Enqueued> Queue::enqueue_for_history(const DeviceId& device,
                                                     const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> given;
  given.reserve(paths.size());
  for (const std::filesystem::path& path : paths) given.push_back(path.native());
  auto queued = enqueue({device}, given, std::nullopt);
  if (!queued) return std::move(queued).error();
  return history::Enqueued{.job_id = std::move(queued->job_id), .transfer_ids = std::move(queued->transfer_ids)};
}

}  // namespace marn::queue
