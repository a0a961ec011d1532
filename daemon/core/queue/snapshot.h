#pragma once
// What a queued job sends: the snapshot its paths held when it was first scanned for the
// current revision, and the pinned content hash of each of its files. An attempt sends only
// when the disk still matches the snapshot, and the sender checks each file against its pin.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/sending/scan.h"

namespace marn::queue {

// Takes the job's snapshot unless it has one for this revision, saves it and gives the
// counts to the destinations that have not ended. Scans once per revision however many
// attempts and preparations ask at the same time.
boost::asio::awaitable<Result<void>> ensure_snapshot(node::Node node, std::shared_ptr<Job> job);
// The snapshot, then the pins: the task every new or restored job gets.
boost::asio::awaitable<void> prepare_job(node::Node node, std::shared_ptr<Job> job);
// Hashes every file of the snapshot not pinned yet, while the disk still matches it. Stops
// without a word at a changed file, a new revision, the queue's stop or a job with nowhere
// left to go.
boost::asio::awaitable<void> pin_contents(node::Node node, std::shared_ptr<Job> job);
// Starts the job's preparation as a task of its own once the queue runs.
void start_preparation(const node::Node& node, const std::shared_ptr<Job>& job);

// The first difference between what was queued and what the disk holds now, with its
// relative path; none when they are the same.
std::optional<MarnError> difference(const std::vector<wire::Entry>& queued, const std::vector<wire::Entry>& current);

// The smallest chunk size that cuts a file of `size` bytes into at most 1048576 chunks.
std::optional<std::uint32_t> pin_chunk_size(std::uint64_t size);

}  // namespace marn::queue
