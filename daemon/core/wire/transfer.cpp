// The batching of a manifest into offer_entries messages.
#include "daemon/core/wire/transfer.h"

namespace marn::wire {

std::vector<std::span<const Entry>> offer_batches(std::span<const Entry> manifest) {
  std::vector<std::span<const Entry>> batches;
  std::size_t start = 0;
  std::size_t estimate = 0;
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    const std::size_t entry_estimate = manifest[i].path.size() + kEntryEstimateExtra;
    const std::size_t held = i - start;
    // Without the held check, a first entry over the estimate limit would push an empty batch;
    // instead it travels alone. For 1,001 entries with 36-byte paths (100 each), the count closes
    // batches at 500 and 1,000, and the last entry follows after the loop.
    if (held > 0 && (held == kBatchMaxEntries || estimate + entry_estimate > kBatchMaxEstimate)) {
      batches.push_back(manifest.subspan(start, held));
      start = i;
      estimate = 0;
    }
    estimate += entry_estimate;
  }
  if (start < manifest.size()) batches.push_back(manifest.subspan(start));
  return batches;
}

}  // namespace marn::wire
