#include "daemon/core/queue/history_links.h"

#include "daemon/core/queue/jobs.h"

namespace marn::queue {

std::optional<history::QueuedJob> job_for_history(const node::Node& node, const std::string& transfer_id) {
  const std::shared_ptr<Job> job = find(node, transfer_id);
  if (!job) return std::nullopt;
  history::QueuedJob out{.text_hint = job->meta.text_hint, .outbox = job->meta.outbox, .paths = {}};
  out.paths.assign(job->paths.begin(), job->paths.end());
  return out;
}

Result<history::Enqueued> enqueue_for_history(const node::Node& node, const DeviceId& device,
                                              const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> given;
  given.reserve(paths.size());
  for (const std::filesystem::path& path : paths) given.push_back(path.native());
  auto queued = enqueue(node, {device}, given, std::nullopt);
  if (!queued) return std::move(queued).error();
  return history::Enqueued{.job_id = std::move(queued->job_id), .transfer_ids = std::move(queued->transfer_ids)};
}

}  // namespace marn::queue
