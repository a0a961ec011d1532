#include "daemon/core/sending/hash.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "daemon/base/blake3.h"
#include "daemon/core/sending/source_file.h"

namespace marn::transfer {
namespace {

// The chunks still to hash, handed out in order; the first failure by chunk index wins so
// that the error does not depend on thread timing.
struct Work {
  Work(const SourceFile& f, const std::string& p, std::uint64_t s, std::uint32_t c, std::uint64_t n,
       std::vector<ChunkHash>& h, async::StopSignal st)
      : file(f), path(p), size(s), chunk_size(c), chunk_count(n), hashes(h), stop(std::move(st)) {}

  const SourceFile& file;
  const std::string& path;
  std::uint64_t size;
  std::uint32_t chunk_size;
  std::uint64_t chunk_count;
  std::vector<ChunkHash>& hashes;
  async::StopSignal stop;

  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::uint64_t failed_at = UINT64_MAX;
  std::optional<MarnError> error;
  std::vector<std::uint8_t>* keep = nullptr;  // takes the buffer of a file of one chunk

  void fail(std::uint64_t chunk, MarnError e) {
    std::lock_guard lock(mu);
    if (chunk < failed_at) {
      failed_at = chunk;
      error = std::move(e);
    }
    failed.store(true, std::memory_order_relaxed);
  }

  void run() {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, size)));
    while (!failed.load(std::memory_order_relaxed)) {
      const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= chunk_count) return;
      // A large file takes many seconds; a cancel must not wait for it.
      if (stop.raised()) return fail(i, MarnError::make(ErrorCode::cancelled, "cancelled"));
      const std::uint64_t offset = i * chunk_size;
      std::span<std::uint8_t> chunk(buffer.data(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, size - offset)));
      auto read = file.read_at(chunk, offset);
      if (read.status == SourceFile::Read::ended_early) return fail(i, became_shorter(path));
      if (read.status == SourceFile::Read::failed) return fail(i, MarnError::io(path, read.error));
      hashes[i] = hash_chunk(chunk);
      if (keep) *keep = std::move(buffer);
    }
  }
};

}  // namespace

ChunkHash hash_chunk(std::span<const std::uint8_t> bytes) { return blake3::hash(bytes); }

Result<HashedChunk> read_single_chunk(const std::string& path, std::uint64_t size, const HashGuard& guard) {
  auto file = SourceFile::open(path, size, guard.seen);
  if (!file) return std::move(file).error();
  HashedChunk out;
  std::vector<ChunkHash> hashes(1);
  Work work(*file, path, size, static_cast<std::uint32_t>(size), 1, hashes, guard.stop);
  work.keep = &out.bytes;
  work.run();
  if (work.error) return std::move(*work.error);
  out.hash = hashes[0];
  return out;
}

Result<std::vector<ChunkHash>> hash_file(const std::string& path, std::uint64_t size, std::uint32_t chunk_size,
                                         unsigned threads, const HashGuard& guard) {
  auto file = SourceFile::open(path, size, guard.seen);
  if (!file) return std::move(file).error();
  const std::uint64_t count = wire::manifest::chunk_count_for(size, chunk_size);
  std::vector<ChunkHash> hashes(count);
  if (count == 0) return hashes;
  if (count > 1) file->expect_sequential();

  Work work(*file, path, size, chunk_size, count, hashes, guard.stop);
  const auto helpers = static_cast<unsigned>(std::min<std::uint64_t>(std::max(threads, 1u), count) - 1);
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (unsigned t = 0; t < helpers; ++t) pool.emplace_back([&work] { work.run(); });
  work.run();
  pool.clear();  // joins
  if (work.error) return std::move(*work.error);
  return hashes;
}

}  // namespace marn::transfer
