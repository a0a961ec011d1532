#include "daemon/core/sending/hash.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>

#include "daemon/base/blake3.h"
#include "daemon/core/sending/source_file.h"

namespace marn::sending {
namespace {

// The chunks still to hash, handed out in order; the first failure by chunk index wins so
// that the error does not depend on thread timing. Shared with the helpers, since one may
// start after the caller has returned.
struct Work {
  Work(SourceFile f, std::string p, std::uint64_t s, std::uint32_t c, std::uint64_t n, async::StopSignal st)
      : file(std::move(f)), path(std::move(p)), size(s), chunk_size(c), chunk_count(n), hashes(n), stop(std::move(st)) {}

  SourceFile file;
  const std::string path;
  const std::uint64_t size;
  const std::uint32_t chunk_size;
  const std::uint64_t chunk_count;
  std::vector<ChunkHash> hashes;
  async::StopSignal stop;

  // The next chunk to hand out and the first failure's mark, taken by each pool thread that
  // hashes chunks without the lock below.
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  // Shared by the pool threads that hash the file's chunks and the caller's, itself on the pool.
  std::mutex mu;
  std::condition_variable all_ended;
  std::uint64_t ended = 0;  // chunks handed out and done with, hashed or not
  std::uint64_t failed_at = UINT64_MAX;
  std::optional<MarnError> error;
  std::vector<std::uint8_t>* keep = nullptr;  // takes the buffer of a file of one chunk
  const VouchedChunk* vouched = nullptr;       // the hash of a file of one chunk, taken before
  std::optional<FileStamp> as_scanned;         // HashGuard::as_scanned

  void fail(std::uint64_t chunk, MarnError e) {
    std::lock_guard lock(mu);
    if (chunk < failed_at) {
      failed_at = chunk;
      error = std::move(e);
    }
    failed.store(true, std::memory_order_relaxed);
  }

  void hash_one(std::uint64_t i, std::vector<std::uint8_t>& buffer) {
    if (failed.load(std::memory_order_relaxed)) return;
    // A large file takes many seconds; a cancel must not wait for it.
    if (stop.raised()) return fail(i, MarnError::make(ErrorCode::cancelled, "cancelled"));
    if (buffer.empty()) buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, size)));
    const std::uint64_t offset = i * chunk_size;
    std::span<std::uint8_t> chunk(buffer.data(),
                                  static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, size - offset)));
    auto read = file.read_at(chunk, offset);
    if (read.status == SourceFile::Read::ended_early) return fail(i, became_shorter(path));
    if (read.status == SourceFile::Read::failed) return fail(i, MarnError::io(path, read.error));
    // The stamp is looked at after the read: a write before or during it left a newer one.
    if (vouched || as_scanned) {
      const std::optional<FileStamp> now = file.stamp();
      if (as_scanned && now != as_scanned) return fail(i, not_as_chosen(path));
      if (vouched && now == vouched->stamp) {
        hashes[i] = vouched->hash;
        return;
      }
    }
    hashes[i] = hash_chunk(chunk);
  }

  void run() {
    std::vector<std::uint8_t> buffer;
    for (;;) {
      const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= chunk_count) return;
      hash_one(i, buffer);
      if (keep) *keep = std::move(buffer);
      std::lock_guard lock(mu);
      if (++ended == chunk_count) all_ended.notify_all();
    }
  }

  void wait() {
    std::unique_lock lock(mu);
    all_ended.wait(lock, [this] { return ended == chunk_count; });
  }
};

// A failed read of a file held to a queued job's snapshot: a change is named as the job's own
// look at the disk names it, by the entry's relative path; a file gone since is missing, as a
// second scan would have found it, rather than unreadable.
MarnError as_queued(MarnError e, const std::string& path, const HashGuard& guard) {
  if (!guard.as_scanned) return e;
  if (e.code == ErrorCode::source_changed) return modified_after_queued(guard.as_scanned->entry_path);
  struct stat st {};
  if (e.code == ErrorCode::io && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return gone_after_queued(guard.as_scanned->entry_path);
  }
  return e;
}

Result<SourceFile> open_guarded(const std::string& path, std::uint64_t size, const HashGuard& guard) {
  auto file = SourceFile::open(path, size, guard.seen);
  if (file) return file;
  return as_queued(std::move(file).error(), path, guard);
}

std::optional<FileStamp> stamp_of(const HashGuard& guard) {
  return guard.as_scanned ? std::optional<FileStamp>(guard.as_scanned->stamp) : std::nullopt;
}

}  // namespace

Result<HashedChunk> read_single_chunk(const std::string& path, std::uint64_t size, const HashGuard& guard,
                                      const std::optional<VouchedChunk>& vouched) {
  auto file = open_guarded(path, size, guard);
  if (!file) return std::move(file).error();
  HashedChunk out;
  Work work(std::move(*file), path, size, static_cast<std::uint32_t>(size), 1, guard.stop);
  work.keep = &out.bytes;
  work.as_scanned = stamp_of(guard);
  if (vouched) work.vouched = &*vouched;
  work.run();
  if (work.error) return as_queued(std::move(*work.error), path, guard);
  out.hash = work.hashes[0];
  return out;
}

Result<std::vector<ChunkHash>> hash_file(const std::string& path, std::uint64_t size, std::uint32_t chunk_size,
                                         const HashGuard& guard, HashHelpers helpers) {
  auto file = open_guarded(path, size, guard);
  if (!file) return std::move(file).error();
  const std::uint64_t count = wire::manifest::chunk_count_for(size, chunk_size);
  if (count == 0) return std::vector<ChunkHash>{};
  if (count > 1) file->expect_sequential();

  auto work = std::make_shared<Work>(std::move(*file), path, size, chunk_size, count, guard.stop);
  work->as_scanned = stamp_of(guard);
  if (helpers.pool) {
    const auto n = static_cast<unsigned>(std::min<std::uint64_t>(helpers.count, count - 1));
    for (unsigned t = 0; t < n; ++t) boost::asio::post(*helpers.pool, [work] { work->run(); });
  }
  // The caller takes chunks too, so every chunk is hashed even when no helper ever runs.
  work->run();
  work->wait();
  std::lock_guard lock(work->mu);
  if (work->error) return as_queued(std::move(*work->error), path, guard);
  return std::move(work->hashes);
}

}  // namespace marn::sending
