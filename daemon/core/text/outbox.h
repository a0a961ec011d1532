#pragma once
// Queued texts and clipboard files. The queue sends only files from absolute paths, so both
// are first written into a job folder of the daemon's own ("outbox" in the data folder),
// owned by the queued job and removed with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/common/ids.h"
#include "daemon/core/common/result.h"
#include "daemon/core/node/node.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/records/transfer.h"

namespace marn::text {

inline constexpr std::string_view kOutboxFolder = "outbox";
inline constexpr std::string_view kTextFileName = "text.txt";
inline constexpr std::uint64_t kMaxClipboardBytes = 67'108'864;

// The job folder of `job_id` in the outbox.
std::filesystem::path outbox_folder(const std::filesystem::path& data_dir, std::string_view job_id);

// The cleaned text, written into a new job folder and queued as a text job. Every failure
// leaves no job and no job folder behind.
Result<queue::Enqueued> send_text(const node::Node& node, const std::vector<DeviceId>& devices, std::string_view text,
                                  const std::optional<std::string>& hint, std::optional<records::Origin> origin);

// Copies of the clipboard's files, one numbered folder each, queued as a clipboard job.
Result<queue::Enqueued> enqueue_clipboard(const node::Node& node, const std::vector<DeviceId>& devices,
                                          const std::vector<std::string>& paths);

// Removes the job folder of `job_id` with everything in it; an id of the wrong form names
// nothing. Failures are ignored.
void remove_outbox(const std::filesystem::path& data_dir, std::string_view job_id);

// Start-up: removes every outbox entry not named after one of the loaded jobs. No ids (the
// stored queue could not be read) removes nothing: every queued text would look orphaned.
void collect_outbox(const std::filesystem::path& data_dir, const std::optional<std::vector<std::string>>& job_ids);

}  // namespace marn::text
