#pragma once
// Small files read whole from their streams and written to the staging folder many on one trip
// to the blocking pool: a folder of small files costs the event loop a wake-up per batch rather
// than two per file. A batch is created, verified and written in offer order while the files
// of the next one are read, and journalled once it is written, as receive_file journals a file.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/one_shot.h"
#include "daemon/common/result.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/peer/read_limit.h"
#include "daemon/core/reception/chunk_stores.h"
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/wire/manifest.h"
#include "daemon/quic/stream.h"

namespace marn::transfer {
class TransferList;
}  // namespace marn::transfer

namespace marn::reception {

// A file smaller than this is read whole and written with others: the size below which a file's
// write is left to the flush at placing anyway.
inline constexpr std::uint64_t kWholeFileBytes = kWriteBackHintBytes;
// A batch is written once it holds this many files or bytes.
inline constexpr std::size_t kBatchFiles = 32;
inline constexpr std::uint64_t kBatchBytes = 1ull << 20;
// One batch is with the pool at a time. Tried: up to two handed over, the next queued behind the
// one being written on a strand, so that the pool need not wait for the event loop to hear of
// one batch before it starts the next (during a 10,000-file send the loop waited for the pool's
// batch for most of the data phase). In six alternating rounds of the send bench (load 2-12) it
// measured no faster: medians of the ratio to cp -r + sync 1.92x against 1.91x direct and 1.77x
// against 1.67x queued. Tried too: two batches at once on two pool threads, each with a folder
// handle of its own, ended in order (what a batch behind a failed one created removed). In six
// alternating rounds (load 4-8) it measured slower: medians 0.80 s against 0.76 s direct and
// 0.85 s against 0.70 s queued, the receiver's CPU 29.0 against 27.4 s/GiB. Files created in one
// folder wait for each other on its lock: a test program that made 10,000 files of 4 KiB in
// one folder on this disk took 0.26-0.49 s on two threads and 0.26-0.40 s on one.
// With 100 folders of 100 files, two batches at once when no two create files in one folder (a
// folder handle each, ended in order, what a batch behind a failed one created removed) measured no
// faster either: in 8 against 9 alternating rounds (two cores a side, load 12-16) the direct send
// took 2.20 against 2.15 s, its data 1.96 against 1.65 s, the queued one 2.15 against 2.33 s; 2.40x
// against 2.52x and 2.42x against 3.01x cp -r + sync of the same rounds, and the receiver's CPU
// rose to 49 from 40 s/GiB.
// Once this many files or bytes are written since the last flush behind them, their file system
// is flushed on the pool while more arrive, so that the disk drains them beside the network
// rather than all in the flush at placing.
inline constexpr std::size_t kFlushBehindFiles = 1000;
inline constexpr std::uint64_t kFlushBehindFileBytes = 8ull << 20;

// One file read whole from its stream; its chunks are verified as it is written.
struct WholeFile {
  std::uint32_t index = 0;
  // The offered path, checked with the offer: the file is staged under it below the staging
  // folder, whose path the pool puts together, and errors name it.
  std::string path;
  std::uint32_t chunk_size = 0;
  wire::manifest::Root root{};
  std::vector<wire::manifest::Root> hashes;
  std::vector<std::uint8_t> bytes;
  std::optional<timespec> mtime;  // set as it closes
};

// The files of one transfer read whole, on their way to the disk. Only the task running the
// transfer uses it; it must be drained before the transfer's next file goes through receive_file.
class SmallWrites {
public:
  // Files are created below `staging` through `folder` on `pool` (none: no file can be written),
  // journalled in `journal` (none: the transfer keeps none), and counted in `transfers`.
  SmallWrites(transfer::TransferList& transfers, transfer::TransferCtl& ctl, placement::journal::Journal* journal,
              std::filesystem::path staging, std::shared_ptr<StagedFolder> folder, boost::asio::thread_pool* pool);
  SmallWrites(const SmallWrites&) = delete;
  SmallWrites& operator=(const SmallWrites&) = delete;

  bool full() const { return taken_.size() >= kBatchFiles || taken_bytes_ >= kBatchBytes; }
  void add(WholeFile file);
  // Ends the batch being written, then starts on the files added since; the failure of the
  // batch that ended. After a failure nothing more is written.
  boost::asio::awaitable<Result<void>> write();
  // Writes every file added and waits for it; the first failure.
  boost::asio::awaitable<Result<void>> drain();

private:
  // What the pool did with a batch: the files before `complete` are written and closed; a
  // file after them that was created and then failed is `started`, cut after its verified
  // chunks. The pool also tells what the event loop needs of them, so that the files, their
  // buffers and their paths end on the pool: their journal lines, their bytes and the index
  // after them.
  struct Written {
    std::size_t complete = 0;
    std::optional<MarnError> error;
    std::optional<std::filesystem::path> started;  // its staged path as created
    Result<placement::journal::Journal::ReceivedLines> lines = placement::journal::Journal::ReceivedLines{};
    std::uint64_t complete_bytes = 0;
    std::uint32_t next_index = 0;
  };
  struct Batch {
    async::OneShot<std::shared_ptr<Written>> done;
  };

  // Blocking. Fills `created` (each file's staged path as created, in order) and `out` as it
  // goes, so that a throw leaves them telling what was created.
  static void write_batch(const std::vector<WholeFile>& files, const std::filesystem::path& staging,
                          StagedFolder& folder, std::vector<std::filesystem::path>& created, Written& out);
  // Fills in what the event loop needs of the files `out` tells are complete.
  static void sum_up(const std::vector<WholeFile>& files, const std::vector<std::filesystem::path>& created,
                     Written& out);
  // Waits for the batch being written and journals and counts its files.
  boost::asio::awaitable<Result<void>> end_batch();
  // Starts a flush of the files written so far once enough are, unless one runs; the failure of
  // the one that ended before it.
  Result<void> flush_behind(std::size_t files, std::uint64_t bytes);
  // Waits for the flush behind that runs; its failure.
  boost::asio::awaitable<Result<void>> flushed_behind();

  transfer::TransferList& transfers_;
  transfer::TransferCtl& ctl_;
  placement::journal::Journal* journal_;
  std::filesystem::path staging_;
  std::shared_ptr<StagedFolder> folder_;  // shared with the pool, which may outlive the transfer
  boost::asio::thread_pool* pool_;
  std::vector<WholeFile> taken_;
  std::uint64_t taken_bytes_ = 0;
  std::optional<Batch> writing_;
  std::optional<MarnError> failed_;
  std::size_t unflushed_files_ = 0;
  std::uint64_t unflushed_bytes_ = 0;
  std::optional<async::OneShot<std::error_code>> flush_;
};

}  // namespace marn::reception
