#pragma once
// A received file's chunks on their way to the disk. Consecutive chunks are verified and
// written together on the blocking pool while the stream gives the next ones; a file forced to
// disk as it ends also has its write-back waited for a window behind its writes, so that the
// flush at its end finds little left to do.
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/one_shot.h"
#include "daemon/common/result.h"
#include "daemon/core/wire/manifest.h"
#include "daemon/platform/chunk_writes.h"
#include "daemon/platform/unique_fd.h"

namespace marn::reception {

// Stores of a file in flight at most: their buffers, and the writes running at once. 16,
// with or without at most 3 running, let the event loop read on (and grant credit) through
// more of the disk's stalls, yet a 1 GiB file came 0.6-1 s slower on two cores a side and
// cost both daemons more CPU per GiB.
inline constexpr std::size_t kStoresInFlight = 6;
// Consecutive chunks are written together up to this many bytes: one large write costs the
// disk less than several small ones. More would hold progress, and what a stop leaves
// written, back by several chunks of a large file; nor was it faster: writes of 2 MiB (4 at
// once) or 4 MiB (3 or 6 at once) brought a 1 GiB file no sooner on a virtual disk.
inline constexpr std::uint64_t kWriteBytes = 1ull << 20;
// A buffered write this large starts its own write-back at once. Started only once a write
// completed a run of 8 MiB (the file's last write starting the rest of its run), the wait
// behind unchanged, a 1 GiB send was slower: direct 7.37 against 6.48 s, its data 5.78 against
// 5.33 s, queued 6.81 against 6.70 s (5 alternating rounds on a direct-I/O ext4 image, two
// cores a side, load 12.5-19.4).
inline constexpr std::uint64_t kWriteBackHintBytes = 256ull << 10;
// How far behind its latest write a forced file's write-back is waited for and its pages
// dropped. Against 1 MiB writes past the page cache, whose flush at the end came after the
// network's part, a 1 GiB send took 1.51 against 1.52 s (1.56 against 1.50x cp + sync of the
// same runs), queued 1.35 against 1.46 s (1.47 against 1.63x), for about 0.12 s more of the
// receiver's CPU per GiB (21 runs each, load 3-11, a virtual disk); 16 or 64 MiB were slower
// than 32, and 4 or 10 stores in flight no faster than 6. On a slower virtual disk (a direct-I/O
// ext4 image, 1 MiB direct writes 1.2-2.5x `cp` + sync of the same file) 256 MiB measured 3.59
// against 3.90 s direct and 3.22 against 3.81 s queued at a `cp` + sync of 2.18 s (6 alternating
// rounds, load 2.3-12), but the ratios round by round were mixed and 64 MiB was slower above, so
// 32 stays; 128 or 512 MiB, write-back started in 16 MiB runs, no wait behind, or no hint and one
// flush at the end were not faster there.
inline constexpr std::uint64_t kSettleBehindBytes = 32ull << 20;

// Blocking. Gives a received file the sent modification time, if any; a time that cannot be set
// leaves the time of receiving: the bytes are what count.
void keep_mtime(int fd, const std::optional<timespec>& mtime);

class ChunkStores {
public:
  struct File {
    fsx::UniqueFd fd;  // open for writing, its first chunks already verified
    std::shared_ptr<const std::vector<wire::manifest::Root>> list;  // every chunk's hash
    std::string path;                                               // the offered path, named in errors
    std::uint64_t size = 0;
    std::uint32_t chunk_size = 0;
    bool force = false;             // forced to disk as it ends
    std::optional<timespec> mtime;  // set as it closes
  };

  // Stores chunks from `first` on. `stored` hears of each chunk's bytes once they are
  // written, in chunk order.
  ChunkStores(File file, std::uint32_t first, boost::asio::thread_pool& pool,
              std::function<void(std::uint64_t)> stored);

  bool done() const { return next_ >= list_size_; }
  // Where the next chunk is to be read: as long as that chunk.
  std::span<std::uint8_t> next_buffer();
  // Takes the chunk read into next_buffer(): once the chunks of one write are in, they are
  // verified and written on the pool, and this returns once a buffer is free for the next.
  // The first write and the last (which closes the file) are waited for. On a failure every
  // store has ended and the file is cut back to the chunks before the first that failed;
  // that failure is returned.
  boost::asio::awaitable<Result<void>> store();
  // Waits for every store and closes the file (its time set, forced to disk if asked), unless
  // the last chunk closed it.
  boost::asio::awaitable<Result<void>> finish();
  // Writes the chunks taken and not yet written, and waits for every store, their outcome
  // dropped: nothing writes to the file once the receive has given it up.
  boost::asio::awaitable<void> abandon();

private:
  // What the pool works on: it outlives a receive that was abandoned mid-write.
  struct Shared {
    File file;
    std::vector<fsx::AlignedBytes> buffers;
  };
  // A write's outcome, and on a failure the first chunk not written whole.
  struct Outcome {
    Result<void> result;
    std::size_t failed_at = 0;
  };
  struct InFlight {
    async::OneShot<Outcome> done;
    std::size_t slot = 0;
    std::size_t first = 0;  // the chunks [first, end) in the slot's buffer
    std::size_t end = 0;
  };

  static Outcome write_chunks(Shared& shared, std::size_t slot, std::size_t first, std::size_t end);
  // Waits for the write-back of the bytes a window before [at, at + bytes).
  static std::error_code settle_behind(int fd, std::uint64_t at, std::uint64_t bytes);
  static Result<void> close_file(Shared& shared);
  std::uint64_t chunk_bytes(std::size_t index) const;
  boost::asio::awaitable<Result<void>> write_taken(bool last);
  boost::asio::awaitable<Result<void>> end_oldest();
  // The first failure in chunk order, once every store has ended.
  boost::asio::awaitable<Result<void>> end_all();
  boost::asio::awaitable<Result<void>> failed(MarnError error);

  std::shared_ptr<Shared> shared_;
  boost::asio::thread_pool& pool_;
  std::function<void(std::uint64_t)> stored_;
  std::size_t list_size_ = 0;
  std::size_t group_ = 1;  // chunks per write
  std::size_t next_ = 0;
  std::size_t taken_first_ = 0;    // the chunks taken for the next write: [taken_first_, next_)
  std::vector<std::size_t> free_;  // buffer slots no store holds
  std::deque<InFlight> in_flight_;
  std::optional<std::size_t> failed_at_;  // the first chunk whose store failed
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace marn::reception
