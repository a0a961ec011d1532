#pragma once
// Queued texts and clipboard files. The queue sends only files from absolute paths, so both
// are first written into a job folder of the daemon's own ("outbox" in the data folder),
// owned by the queued job and removed with it (`Texts::send_text`, texts.h).
#include <cstdint>
#include <string_view>

#include "daemon/core/queue/outbox.h"

namespace marn::text {

inline constexpr std::string_view kTextFileName = "text.txt";
inline constexpr std::uint64_t kMaxClipboardBytes = 67'108'864;

// The outbox's folders belong to the queue, which removes them with their jobs.
using queue::collect_outbox;
using queue::kOutboxFolder;
using queue::outbox_folder;
using queue::remove_outbox;

}  // namespace marn::text
