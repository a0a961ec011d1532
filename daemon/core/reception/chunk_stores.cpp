#include "daemon/core/reception/chunk_stores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include "daemon/async/blocking.h"
#include "daemon/core/reception/stream_reader.h"
#include "daemon/platform/io_error.h"

namespace marn::reception {
namespace {

MarnError write_failed(const std::string& path, std::error_code e) { return MarnError::io("writing " + path, e); }

}  // namespace

void keep_mtime(int fd, const std::optional<timespec>& mtime) {
  if (!mtime) return;
  const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
  (void)::futimens(fd, times);
}

ChunkStores::ChunkStores(File file, std::uint32_t first, boost::asio::thread_pool& pool,
                         std::function<void(std::uint64_t)> stored)
    : shared_(std::make_shared<Shared>()), pool_(pool), stored_(std::move(stored)) {
  list_size_ = file.list->size();
  next_ = std::min<std::size_t>(first, list_size_);
  taken_first_ = next_;
  group_ =
      static_cast<std::size_t>(std::max<std::uint64_t>(1, kWriteBytes / std::max<std::uint32_t>(file.chunk_size, 1)));
  shared_->file = std::move(file);
  const File& f = shared_->file;
  const std::size_t writes = (list_size_ - next_ + group_ - 1) / group_;
  const auto largest = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{group_} * f.chunk_size, f.size));
  // Touching these buffers first costs the event loop about 25 ms per file on a virtual
  // machine (4 KiB pages faulted in one at a time). One block asking for huge pages took that
  // to under 1 ms, but whole 1 GiB sends were no faster: direct 1.60 against 1.50 s (16 runs
  // each), queued 1.49 against 1.56 s (11), load 3-10. Some runs waited 0.13 s longer for the
  // first byte, likely the kernel making huge pages free. Made on the blocking pool with the
  // file instead, not zeroed and their pages faulted in by one madvise(MADV_POPULATE_WRITE),
  // they were slower too: the first byte came after 0.32 against 0.20 s, direct sends took
  // 1.97 against 1.60 s, queued 1.46 against 1.33 s (6 runs each, alternating, load 3.6-11).
  for (std::size_t slot = 0; slot < std::min(kStoresInFlight, writes); ++slot) {
    shared_->buffers.emplace_back(largest);
    free_.push_back(slot);
  }
}

std::uint64_t ChunkStores::chunk_bytes(std::size_t index) const {
  const File& f = shared_->file;
  return std::min<std::uint64_t>(f.chunk_size, f.size - std::uint64_t{index} * f.chunk_size);
}

std::span<std::uint8_t> ChunkStores::next_buffer() {
  const std::uint64_t at = std::uint64_t{next_ - taken_first_} * shared_->file.chunk_size;
  return {shared_->buffers[free_.back()].data() + at, static_cast<std::size_t>(chunk_bytes(next_))};
}

ChunkStores::Outcome ChunkStores::write_chunks(Shared& shared, std::size_t slot, std::size_t first, std::size_t end) {
  File& f = shared.file;
  const fsx::AlignedBytes& buffer = shared.buffers[slot];
  const std::uint64_t at = std::uint64_t{first} * f.chunk_size;
  // Only verified chunks are written: those before a damaged one still are.
  Outcome out;
  std::size_t verified = first;
  std::uint64_t bytes = 0;
  for (; verified < end; ++verified) {
    const std::uint64_t n = std::min<std::uint64_t>(f.chunk_size, f.size - std::uint64_t{verified} * f.chunk_size);
    const std::span<const std::uint8_t> chunk(buffer.data() + bytes, static_cast<std::size_t>(n));
    if (auto r = verify_chunk(chunk, (*f.list)[verified], f.path); !r) {
      out.result = std::move(r);
      break;
    }
    bytes += n;
  }
  out.failed_at = verified;
  if (bytes == 0) return out;
  std::error_code e = fsx::pwrite_fully(f.fd.get(), std::span(buffer.data(), static_cast<std::size_t>(bytes)), at);
  // Write-back of a large write starts now rather than all at once in a flush, which still
  // forces every byte: a failed hint only moves the work there. Small files are left to that
  // flush, which writes them together: a hint each cost a disk request per file and a fifth
  // of the receiver's time on trees of small files.
  if (!e && bytes >= kWriteBackHintBytes)
    (void)::sync_file_range(f.fd.get(), static_cast<off_t>(at), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
  if (!e && f.force) e = settle_behind(f.fd.get(), at, bytes);
  if (e) return {write_failed(f.path, e), first};
  return out;
}

std::error_code ChunkStores::settle_behind(int fd, std::uint64_t at, std::uint64_t bytes) {
  // The device drains while data still arrives: the write-back started a window earlier is
  // waited for, so the flush at the end finds at most a window left, and its pages are
  // dropped, so a large file does not push the cache out. A failed write-back fails the
  // receive here, since the flush at the end would no longer hear of it.
  if (at < kSettleBehindBytes) return {};
  const auto from = static_cast<off_t>(at - kSettleBehindBytes);
  constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (::sync_file_range(fd, from, static_cast<off_t>(bytes), kWait) != 0) return fsx::last_error();
  (void)::posix_fadvise(fd, from, static_cast<off_t>(bytes), POSIX_FADV_DONTNEED);
  return {};
}

Result<void> ChunkStores::close_file(Shared& shared) {
  File& f = shared.file;
  keep_mtime(f.fd.get(), f.mtime);
  if (f.force && ::fdatasync(f.fd.get()) != 0) return write_failed(f.path, fsx::last_error());
  f.fd.reset();
  shared.buffers = std::vector<fsx::AlignedBytes>();
  return {};
}

boost::asio::awaitable<Result<void>> ChunkStores::store() {
  ++next_;
  const bool last = next_ == list_size_;
  if (next_ - taken_first_ < group_ && !last) co_return Result<void>{};
  co_return co_await write_taken(last);
}

boost::asio::awaitable<Result<void>> ChunkStores::write_taken(bool last) {
  const std::size_t slot = free_.back();
  free_.pop_back();
  const bool first = !started_;
  started_ = true;
  if (last) {
    // The last write closes the file: every other write of it has ended first.
    auto others = co_await end_all();
    if (!others) co_return co_await failed(std::move(others).error());
    closed_ = true;
  }
  InFlight work{.slot = slot, .first = taken_first_, .end = next_};
  taken_first_ = next_;
  boost::asio::post(pool_,
                    [shared = shared_, done = work.done, slot, from = work.first, end = work.end, last]() mutable {
                      Outcome out = write_chunks(*shared, slot, from, end);
                      if (out.result && last) {
                        out.result = close_file(*shared);
                        out.failed_at = from;
                      }
                      done.set(std::move(out));
                    });
  in_flight_.push_back(std::move(work));
  // A store is told only as the oldest in flight ends: the first write is waited for, so that
  // a file's progress (and what a resume finds recorded) starts with it rather than several
  // writes later. The last one closes the file.
  const std::size_t keep = (first || last) ? 0 : kStoresInFlight - 1;
  while (in_flight_.size() > keep) {
    auto ended = co_await end_oldest();
    if (!ended) {
      (void)co_await end_all();
      co_return co_await failed(std::move(ended).error());
    }
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ChunkStores::failed(MarnError error) {
  // Later chunks may have been written while an earlier one failed: cut them away, so the
  // file holds only the chunks before the failure, as a resume expects.
  if (failed_at_ && !closed_) {
    const std::uint64_t keep = std::uint64_t{*failed_at_} * shared_->file.chunk_size;
    auto cut = [shared = shared_, keep]() { (void)::ftruncate(shared->file.fd.get(), static_cast<off_t>(keep)); };
    co_await async::run_blocking(pool_, std::move(cut));
  }
  co_return error;
}

boost::asio::awaitable<Result<void>> ChunkStores::end_oldest() {
  InFlight work = std::move(in_flight_.front());
  in_flight_.pop_front();
  auto got = co_await work.done.wait();
  free_.push_back(work.slot);
  if (!got)
    got.emplace(Outcome{MarnError::make(ErrorCode::internal, "a chunk store ended without a result"), work.first});
  const std::size_t written = got->result ? work.end : got->failed_at;
  if (!failed_at_) {
    for (std::size_t i = work.first; i < written; ++i) stored_(chunk_bytes(i));
  }
  if (!got->result) {
    if (!failed_at_) failed_at_ = got->failed_at;
    co_return std::move(got->result);
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ChunkStores::end_all() {
  Result<void> first_failure;
  while (!in_flight_.empty()) {
    auto ended = co_await end_oldest();
    if (!ended && first_failure) first_failure = std::move(ended);
  }
  co_return first_failure;
}

boost::asio::awaitable<Result<void>> ChunkStores::finish() {
  auto ended = co_await end_all();
  if (!ended) co_return co_await failed(std::move(ended).error());
  if (closed_) co_return ended;
  closed_ = true;
  // Named: a lambda with captures made inside a co_await expression is destroyed twice by
  // this compiler.
  auto close = [shared = shared_]() { return close_file(*shared); };
  co_return co_await async::run_blocking(pool_, std::move(close));
}

boost::asio::awaitable<void> ChunkStores::abandon() {
  // The chunks taken were read whole: they are kept, as any written before them.
  if (next_ > taken_first_ && !closed_) (void)co_await write_taken(false);
  (void)co_await end_all();
}

}  // namespace marn::reception
