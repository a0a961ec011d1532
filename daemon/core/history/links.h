#pragma once
// What the history asks of the send queue and of the kept texts; the composition root binds
// all three.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/async/clock.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/records/text_content.h"

namespace marn::history {

// What a queued job tells about a transfer that belonged to it.
struct QueuedJob {
  std::optional<std::string> text_hint{};  // "text" or "link" for a queued text
  bool outbox = false;                     // the job's content lives in the outbox
  std::vector<std::filesystem::path> paths{};
};

// The new job of a transfer sent again.
struct Enqueued {
  std::string job_id{};
  std::vector<std::string> transfer_ids{};
};

struct Links {
  // The queued job of a transfer, or none.
  std::function<std::optional<QueuedJob>(const std::string& transfer_id)> find_job;
  // The kept text of a transfer, or none.
  std::function<std::optional<records::TextContent>(const std::string& transfer_id)> kept_text;
  // Queues the paths for the one device, without an address.
  std::function<Result<Enqueued>(const DeviceId&, const std::vector<std::filesystem::path>&)> enqueue;
};

}  // namespace marn::history
