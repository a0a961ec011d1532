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

ChunkStores::Outcome ChunkStores::write_chunks(Shared& shared, std::size_t slot, std::size_t first, std::size_t end,
                                               bool first_write) {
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
  // A file forced to disk as it ends gains nothing from cached pages: its bytes go to the
  // disk from the chunk buffer, without a copy the flush must write out again.
  if (first_write && f.force) shared.direct = fsx::start_direct_writes(f.fd.get());
  if (bytes > 0) {
    std::error_code e;
    if (shared.direct) {
      e = fsx::write_direct(f.fd.get(), buffer, static_cast<std::size_t>(bytes), at);
    } else {
      e = fsx::pwrite_fully(f.fd.get(), std::span(buffer.data(), static_cast<std::size_t>(bytes)), at);
      // Write-back of a large write starts now rather than all at once in a flush, which
      // still forces every byte: a failed hint only moves the work there. Small files are
      // left to that flush, which writes them together: a hint each cost a disk request per
      // file and a fifth of the receiver's time on trees of small files.
      if (!e && bytes >= kWriteBackHintBytes)
        (void)::sync_file_range(f.fd.get(), static_cast<off_t>(at), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
    }
    if (e) return {write_failed(f.path, e), first};
  }
  return out;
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
    // The last write closes the file: every other write and flush of it has ended first.
    auto others = co_await end_all();
    if (!others) co_return co_await failed(std::move(others).error());
    auto flushed = co_await flushed_behind();
    if (!flushed) co_return flushed;
    closed_ = true;
  }
  InFlight work{.slot = slot, .first = taken_first_, .end = next_};
  taken_first_ = next_;
  boost::asio::post(
      pool_, [shared = shared_, done = work.done, slot, from = work.first, end = work.end, first, last]() mutable {
        Outcome out = write_chunks(*shared, slot, from, end, first);
        if (out.result && last) {
          out.result = close_file(*shared);
          out.failed_at = from;
        }
        done.set(std::move(out));
      });
  in_flight_.push_back(std::move(work));
  // The first write decides whether the file is written past the page cache, which every
  // later one reads; the last one closes it.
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
    std::uint64_t bytes = 0;
    for (std::size_t i = work.first; i < written; ++i) {
      stored_(chunk_bytes(i));
      bytes += chunk_bytes(i);
    }
    flush_behind(bytes);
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

void ChunkStores::flush_behind(std::uint64_t bytes) {
  // Direct writes leave no cached pages for the last flush, and a flush among them holds
  // their journal updates back: flushing behind them made a large file about a tenth
  // slower. A 1 MiB direct write took about three times as long while a flush ran (21
  // against 7 ms), so a flush every 32-128 MiB only moved the last flush's time (up to
  // 0.6 s for 1 GiB on a virtual disk) into the data. Nothing is flushed once the last
  // write closed the file.
  if (!shared_->file.force || shared_->direct || closed_) return;
  unflushed_ += bytes;
  if (unflushed_ < kFlushBehindBytes || (flush_ && !flush_->is_set())) return;
  // A failed flush is told as the file ends; another one would not mend it.
  if (flush_ && *flush_->peek()) return;
  unflushed_ = 0;
  flush_.emplace();
  boost::asio::post(pool_, [shared = shared_, done = *flush_]() mutable {
    std::error_code e;
    if (::fdatasync(shared->file.fd.get()) != 0) e = fsx::last_error();
    done.set(e);
  });
}

boost::asio::awaitable<Result<void>> ChunkStores::flushed_behind() {
  if (!flush_) co_return Result<void>{};
  auto got = co_await flush_->wait();
  if (got && *got) co_return write_failed(shared_->file.path, *got);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ChunkStores::finish() {
  auto ended = co_await end_all();
  if (!ended) co_return co_await failed(std::move(ended).error());
  if (closed_) co_return ended;
  auto flushed = co_await flushed_behind();
  if (!flushed) co_return flushed;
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
