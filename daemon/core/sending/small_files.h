#pragma once
// Files sent in one read, read ahead of their turn on the blocking pool, many on one trip: a
// folder of small files costs a trip to the pool per batch rather than one per file, and the
// next batch is read while this one goes out.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/one_shot.h"
#include "daemon/async/watch.h"
#include "daemon/common/result.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/scan.h"

namespace marn::sending {

// A batch ends after this many files or once it holds this many bytes.
inline constexpr std::size_t kAheadFiles = 64;
inline constexpr std::uint64_t kAheadBytes = 4ull << 20;

class SmallFilesAhead {
public:
  // The hash taken earlier of the entry at an index, if any, as read_single_chunk takes it.
  using Vouched = std::function<std::optional<VouchedChunk>(std::size_t)>;

  // The entries of `content` for which `single` holds are read ahead; the others are passed
  // over, and a file that is not read in one go ends a batch. Reads stop with `stop`. A file
  // that `vouched` gives a hash for is not hashed again while its stamp vouches for it. With
  // `as_scanned`, a file read must still be as `content` holds it (HashGuard::as_scanned).
  SmallFilesAhead(const Scan& content, std::function<bool(std::size_t)> single, async::StopSignal stop,
                  boost::asio::thread_pool& pool, Vouched vouched = {}, bool as_scanned = false);

  // The entry at `index` (one that `single` holds for) read and hashed, as read_single_chunk
  // reads it. Entries are taken in order; one passed over is not read again.
  boost::asio::awaitable<Result<HashedChunk>> take(std::size_t index);

private:
  using Reads = std::vector<Result<HashedChunk>>;
  struct Batch {
    std::vector<std::size_t> indices;  // ascending
    async::OneShot<std::shared_ptr<Reads>> done;
  };

  // Starts the batch of the files read in one go from `from` on; none when there are none.
  void start(std::size_t from);
  // What the entry at `index` must still be when reads are held to `content`.
  std::optional<AsQueued> as_queued(std::size_t index) const;

  const Scan& content_;
  std::function<bool(std::size_t)> single_;
  Vouched vouched_;
  bool as_scanned_ = false;
  async::StopSignal stop_;
  boost::asio::thread_pool& pool_;
  std::deque<Batch> batches_;  // the one being taken from, and the one after it
};

}  // namespace marn::sending
