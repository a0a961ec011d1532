/*
 * Works out what the main window needs to know about a transfer from its raw record: whether it
 * has ended, which list it belongs to and how far it has come. The three TransferInfo methods go
 * through kind(), so a state text that is not known takes their fallback branch instead of
 * failing. The path helper and QueueJob::names() give short names for queued paths.
 */
#include "app/kit/protocol/transfers.h"

#include <algorithm>

namespace marn::kit::protocol {

// needsAttention and unknown are not final, although the former shares the attention list with
// ended transfers.
bool TransferInfo::isFinal() const {
  switch (kind()) {
    case TransferState::completed:
    case TransferState::directUnavailable:
    case TransferState::cancelled:
    case TransferState::failed: return true;
    default: return false;
  }
}

TransferList TransferInfo::list() const {
  switch (kind()) {
    case TransferState::waitingForDevice:
    case TransferState::checkingAvailability:
    case TransferState::paused: return TransferList::queued;
    case TransferState::completed: return TransferList::completed;
    case TransferState::directUnavailable:
    case TransferState::needsAttention:
    case TransferState::cancelled: return TransferList::attention;
    // An absent resumable counts as not resumable. A receive that failed with "timeout" goes to
    // completed, but the same failure on a send, with resumable true or without an error, goes to
    // attention.
    case TransferState::failed: {
      // An offer this computer declined or let run out is settled, not a problem.
      const bool settled =
          !isSend() && error && (error->code == "declined" || error->code == "timeout") && resumable != true;
      return settled ? TransferList::completed : TransferList::attention;
    }
    default: return TransferList::active;
  }
}

double TransferInfo::fraction() const {
  // Guards the division against a zero size. With 100 total bytes, 25 done gives 0.25, and 150
  // done is capped at 1.
  if (totalBytes >= 1) {
    return std::min(1.0, static_cast<double>(bytesDone) / static_cast<double>(totalBytes));
  }
  return kind() == TransferState::completed ? 1.0 : 0.0;
}

std::string lastPathComponent(std::string_view path) {
  const auto end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? "" : "/";  // the root stays itself
  // For "/a/b/" end is 3, so this is "/a/b"; the last slash is at 2 and the rest is "b".
  const std::string_view trimmed = path.substr(0, end + 1);
  const auto slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::vector<std::string> QueueJob::names() const {
  std::vector<std::string> out;
  out.reserve(paths.size());
  // Duplicates stay: "/a/x" and "/b/x" give "x" twice, which keeps each name at the index of its
  // path.
  for (const auto& path : paths) out.push_back(lastPathComponent(path));
  return out;
}

}  // namespace marn::kit::protocol
