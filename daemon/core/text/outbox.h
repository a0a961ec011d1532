#pragma once
// Queued texts and clipboard files. The queue sends only files from absolute paths, so both
// are first written into a job folder of the daemon's own ("outbox" in the data folder),
// owned by the queued job and removed with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/node/node.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/queue/outbox.h"
#include "daemon/core/records/transfer.h"

namespace marn::text {

inline constexpr std::string_view kTextFileName = "text.txt";
inline constexpr std::uint64_t kMaxClipboardBytes = 67'108'864;

// The outbox's folders belong to the queue, which removes them with their jobs.
using queue::collect_outbox;
using queue::kOutboxFolder;
using queue::outbox_folder;
using queue::remove_outbox;

// The cleaned text, written into a new job folder and queued as a text job. Every failure
// leaves no job and no job folder behind. The files are written on the blocking pool.
boost::asio::awaitable<Result<queue::Enqueued>> send_text(node::Node node, std::vector<DeviceId> devices,
                                                          std::string text, std::optional<std::string> hint,
                                                          std::optional<records::Origin> origin);

// Copies of the clipboard's files, one numbered folder each, queued as a clipboard job.
boost::asio::awaitable<Result<queue::Enqueued>> enqueue_clipboard(node::Node node, std::vector<DeviceId> devices,
                                                                  std::vector<std::string> paths);

}  // namespace marn::text
