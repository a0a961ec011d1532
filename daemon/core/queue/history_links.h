#pragma once
// What the history asks of the queue: the job a transfer belonged to, and sending an entry's
// paths again as a new job.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/history/links.h"
#include "daemon/core/node/node.h"

namespace marn::queue {

std::optional<history::QueuedJob> job_for_history(const node::Node& node, const std::string& transfer_id);

Result<history::Enqueued> enqueue_for_history(const node::Node& node, const DeviceId& device,
                                              const std::vector<std::filesystem::path>& paths);

}  // namespace marn::queue
