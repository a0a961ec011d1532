/*
 * Reads small files in batches on a thread pool and hands them out one at a time in index order.
 * take drops the batches that lie behind the index asked for, starts one at that index when none
 * covers it, queues the next batch when only one is left, and then waits for the front batch's
 * result. start picks the entries and posts one job per batch, whose result vector has the same
 * order as the batch's indices, so a position in one is the position in the other. The job and the
 * taker share nothing but the one-shot.
 */
#include "daemon/core/sending/small_files.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

namespace marn::sending {

SmallFilesAhead::SmallFilesAhead(const Scan& content, std::function<bool(std::size_t)> single, async::StopSignal stop,
                                 boost::asio::thread_pool& pool, Vouched vouched, bool as_scanned)
    : content_(content),
      single_(std::move(single)),
      vouched_(std::move(vouched)),
      as_scanned_(as_scanned),
      stop_(std::move(stop)),
      pool_(pool) {}

void SmallFilesAhead::start(std::size_t from) {
  struct One {
    std::string source;
    std::uint64_t size = 0;
    std::optional<SourceIdentity> seen;
    std::optional<AsQueued> as_scanned;
    std::optional<VouchedChunk> vouched;
  };
  Batch batch;
  std::vector<One> files;
  std::uint64_t bytes = 0;
  // Both limits are tested before a file is added, so the last file may carry a batch past the
  // byte limit: two files of 3 MiB both get in, and the loop then stops at 6 MiB.
  for (std::size_t i = from; i < content_.entries.size() && files.size() < kAheadFiles && bytes < kAheadBytes; ++i) {
    const wire::Entry& entry = content_.entries[i];
    // An empty file has nothing to read.
    if (entry.kind != wire::EntryKind::file || !content_.sources[i] || entry.size == 0) continue;
    // A file read otherwise comes between: the batch would hold its followers too long.
    if (!single_(i)) break;
    batch.indices.push_back(i);
    // The scan may hold fewer identities than entries; an entry beyond them is read without an
    // identity to compare.
    files.push_back({*content_.sources[i], entry.size,
                     i < content_.identities.size() ? content_.identities[i] : std::nullopt, as_queued(i),
                     vouched_ ? vouched_(i) : std::nullopt});
    bytes += entry.size;
  }
  if (batch.indices.empty()) return;
  // The job does not capture this: it works on the list moved into it and on its own stop signal
  // and one-shot.
  boost::asio::post(pool_, [files = std::move(files), stop = stop_, done = batch.done]() mutable {
    auto reads = std::make_shared<Reads>();
    reads->reserve(files.size());
    for (const One& f : files) {
      try {
        reads->push_back(read_single_chunk(f.source, f.size, HashGuard{f.seen, stop, f.as_scanned}, f.vouched));
      } catch (const std::exception& e) {
        // A failure takes the file's slot instead of leaving the loop, so the files after it are
        // still read and keep their positions.
        reads->push_back(MarnError::make(ErrorCode::internal, e.what()));
      }
    }
    done.set(std::move(reads));
  });
  batches_.push_back(std::move(batch));
}

std::optional<AsQueued> SmallFilesAhead::as_queued(std::size_t index) const {
  if (!as_scanned_) return std::nullopt;
  const std::optional<FileStamp> stamp = stamp_at(content_, index);
  if (!stamp) return std::nullopt;
  return AsQueued{*stamp, content_.entries[index].path};
}

boost::asio::awaitable<Result<HashedChunk>> SmallFilesAhead::take(std::size_t index) {
  while (!batches_.empty() && batches_.front().indices.back() < index) batches_.pop_front();
  // The front batch now ends at or after the index. If it also begins after it, the index was
  // never queued, so the queue is dropped and reading starts again there.
  if (batches_.empty() || batches_.front().indices.front() > index) {
    batches_.clear();
    start(index);
  }
  if (batches_.empty()) co_return MarnError::make(ErrorCode::internal, "no file to read ahead");
  const std::vector<std::size_t>& indices = batches_.front().indices;
  const auto at = std::lower_bound(indices.begin(), indices.end(), index);
  // An index can lie within a batch's range and still not be in it: with 3 and 5 queued, asking
  // for 4 finds 5 and fails here.
  if (at == indices.end() || *at != index) co_return MarnError::make(ErrorCode::internal, "a file read out of turn");
  const auto place = static_cast<std::size_t>(at - indices.begin());
  // The next batch is read while this one goes out.
  if (batches_.size() == 1) start(indices.back() + 1);
  auto reads = co_await batches_.front().done.wait();
  if (!reads || !*reads) co_return MarnError::make(ErrorCode::internal, "a read ahead ended without its files");
  // The result is moved out of the batch, so each index is to be taken once.
  co_return std::move((**reads)[place]);
}

}  // namespace marn::sending
