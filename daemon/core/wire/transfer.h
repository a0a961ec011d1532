#pragma once
// The sender's side of an offer's manifest: how its entries are cut into "offer_entries"
// messages. The constants keep every batch far below the frame limit.
#include <cstddef>
#include <span>
#include <vector>

#include "daemon/core/wire/manifest.h"

namespace marn::wire {

inline constexpr std::size_t kBatchMaxEntries = 500;
// The estimate of an entry is its path's length in bytes plus this; a batch's is their sum.
inline constexpr std::size_t kEntryEstimateExtra = 64;
inline constexpr std::size_t kBatchMaxEstimate = 524'288;

// The manifest in batches, in order: a batch is closed before an entry that would make it
// hold more than 500 entries or bring its estimate above 524,288. No batch is empty, and an
// empty manifest gives no batch.
std::vector<std::span<const Entry>> offer_batches(std::span<const Entry> manifest);

}  // namespace marn::wire
