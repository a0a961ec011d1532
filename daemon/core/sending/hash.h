#pragma once
// The chunk hashes of a file: one plain BLAKE3 hash per chunk, in file order. They go out
// ahead of the file's data and are checked again while the file is read for sending.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "daemon/async/watch.h"
#include "daemon/base/chunk_hash.h"
#include "daemon/common/result.h"
#include "daemon/core/sending/source_file.h"
#include "daemon/core/wire/manifest.h"

namespace marn::sending {

using ChunkHash = wire::manifest::Root;

// Chunks are independent, so a large file is hashed on several threads; more than this
// gains little against the disk and starves the rest of the daemon.
inline constexpr unsigned kMaxHashThreads = 4;

// Threads of a pool that may hash chunks of the file beside the caller: up to `count` tasks
// posted to `pool`. A helper that starts only after the caller took the last chunk finds
// nothing to do, so a busy pool never holds the caller up.
struct HashHelpers {
  boost::asio::thread_pool* pool = nullptr;
  unsigned count = 0;
};

// As many helpers as a file may use on `pool`.
inline HashHelpers helpers_on(boost::asio::thread_pool& pool) { return {&pool, kMaxHashThreads - 1}; }

// A queued job's file as its snapshot saw it, and the entry's relative path.
struct AsQueued {
  FileStamp stamp;
  std::string entry_path;
};

// What the file hashed must still be, and when to give up.
struct HashGuard {
  std::optional<SourceIdentity> seen;  // the file the scan found
  async::StopSignal stop{false};       // raised: "cancelled", seen between chunks
  // When set, the identity, size and time the file must still have after each read, as a
  // queued job's snapshot saw them: otherwise the read fails as the job names a change of the
  // entry (modified_after_queued, gone_after_queued).
  std::optional<AsQueued> as_scanned;
};

// Blocking. Hashes the first `size` bytes of `path` in chunks of `chunk_size` (never 0) on
// the calling thread and `helpers`, each with one reused chunk buffer. Bytes after `size`
// are not read. A file that ends early, or that is not the regular file `guard` names, is
// `source_changed` (SourceFile::open); open and read failures `io`.
Result<std::vector<ChunkHash>> hash_file(const std::string& path, std::uint64_t size, std::uint32_t chunk_size,
                                         const HashGuard& guard = HashGuard(), HashHelpers helpers = {});

// A file's chunk hashes and the stamp that vouches for its bytes: while the file keeps that
// stamp, a chunk read for sending is the chunk hashed. Without one, each chunk is hashed again
// as it is read.
struct FileHashes {
  std::vector<ChunkHash> hashes;
  std::optional<FileStamp> vouching;
};

// A file of one chunk read once: its hash and the very bytes hashed, which are what is sent.
struct HashedChunk {
  ChunkHash hash{};
  std::vector<std::uint8_t> bytes;
};

// The hash of a file of one chunk taken earlier, and the stamp that vouches for it.
struct VouchedChunk {
  ChunkHash hash{};
  FileStamp stamp;
};

// Blocking. `path` as hash_file reads it with one chunk of `size` bytes (1 to a chunk size),
// with its failures. With `vouched`, the bytes read are not hashed again while the file still
// has the vouching stamp after the read; they are hashed once it has not.
Result<HashedChunk> read_single_chunk(const std::string& path, std::uint64_t size, const HashGuard& guard,
                                      const std::optional<VouchedChunk>& vouched = std::nullopt);

}  // namespace marn::sending
