#pragma once
// What a queued job sends: the snapshot its paths held when it was first scanned for the
// current revision, and the pinned content hash of each of its files, both taken by `Queue`
// (queue.h). An attempt that waited for the snapshot sends the scan it was taken from; a later
// one sends only when the disk still matches the snapshot. The sender checks each file against
// its pin, and each small file against the size and time the snapshot holds.
#include <cstdint>
#include <optional>
#include <vector>

#include "daemon/core/queue/job.h"
#include "daemon/core/sending/scan.h"

namespace marn::queue {

// The first difference between what was queued and what the disk holds now, with its
// relative path; none when they are the same.
std::optional<MarnError> difference(const std::vector<wire::Entry>& queued, const std::vector<wire::Entry>& current);

// The smallest chunk size that cuts a file of `size` bytes into at most 1048576 chunks.
std::optional<std::uint32_t> pin_chunk_size(std::uint64_t size);

}  // namespace marn::queue
