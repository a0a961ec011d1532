/*
 * Checks and writes the chunks of one file on a thread pool, several at a time, while the awaiting
 * side keeps the books in chunk order. The caller fills next_buffer(), awaits store() and repeats,
 * then ends with finish() or abandon(). Each store takes a buffer slot from the free list and
 * joins the in-flight queue; end_oldest() takes the queue from the front, frees the slot and
 * reports progress. Pool jobs share ownership of the file and buffers, so these outlive the object
 * if a job is still running.
 */
#include "daemon/core/receiving/chunk_stores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include "daemon/async/blocking.h"
#include "daemon/core/receiving/stream_reader.h"
#include "daemon/platform/io_error.h"

namespace marn::transfer {
namespace {

MarnError write_failed(const std::string& path, std::error_code e) { return MarnError::io("writing " + path, e); }

// pwrite may take fewer bytes than asked, so the rest is written from where it stopped; an
// interrupted call is repeated.
std::error_code pwrite_fully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsx::last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

ChunkStores::ChunkStores(File file, std::uint32_t first, boost::asio::thread_pool& pool,
                         std::function<void(std::uint64_t)> stored)
    : shared_(std::make_shared<Shared>()), pool_(pool), stored_(std::move(stored)) {
  list_size_ = file.list->size();
  next_ = std::min<std::size_t>(first, list_size_);
  shared_->file = std::move(file);
  // No more buffers than chunks left: with 10 chunks and first 8, at most 2 are made. A first at
  // or past the end makes none.
  const std::size_t slots = std::min(kStoresInFlight, list_size_ - next_);
  const auto largest =
      static_cast<std::size_t>(std::min<std::uint64_t>(shared_->file.chunk_size, shared_->file.size));
  for (std::size_t slot = 0; slot < slots; ++slot) {
    shared_->buffers.emplace_back(largest);
    free_.push_back(slot);
  }
}

std::uint64_t ChunkStores::chunk_bytes(std::size_t index) const {
  const File& f = shared_->file;
  // The last chunk may be short: with size 10 and chunk size 4, index 2 gives min(4, 10 - 8) = 2.
  // The index must lie within the file, or the unsigned subtraction wraps.
  return std::min<std::uint64_t>(f.chunk_size, f.size - std::uint64_t{index} * f.chunk_size);
}

// Gives the slot that the next store() will take, so it must be filled before that call. Needs a
// chunk still to come and a free slot.
std::span<std::uint8_t> ChunkStores::next_buffer() {
  return {shared_->buffers[free_.back()].data(), static_cast<std::size_t>(chunk_bytes(next_))};
}

Result<void> ChunkStores::write_chunk(Shared& shared, std::size_t slot, std::size_t index, std::uint64_t bytes) {
  File& f = shared.file;
  const std::span<const std::uint8_t> chunk(shared.buffers[slot].data(), static_cast<std::size_t>(bytes));
  // Checked before the write, so a chunk that does not match its list entry never reaches the
  // file.
  if (auto r = verify_chunk(chunk, (*f.list)[index], f.path); !r) return r;
  const std::uint64_t at = std::uint64_t{index} * f.chunk_size;
  if (auto e = pwrite_fully(f.fd.get(), chunk, at)) return write_failed(f.path, e);
  // Write-back starts now rather than all at once in a flush, which still forces every byte:
  // a failed hint only moves the work there.
  (void)::sync_file_range(f.fd.get(), static_cast<off_t>(at), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
  return {};
}

Result<void> ChunkStores::close_file(Shared& shared) {
  File& f = shared.file;
  if (f.mtime) {
    // Set after the last write, which would move the time again; the access time is left alone.
    const timespec times[2] = {{0, UTIME_OMIT}, *f.mtime};
    // A time that cannot be set leaves the time of receiving: the bytes are what count.
    (void)::futimens(f.fd.get(), times);
  }
  if (f.force && ::fdatasync(f.fd.get()) != 0) return write_failed(f.path, fsx::last_error());
  f.fd.reset();
  shared.buffers = {};
  return {};
}

boost::asio::awaitable<Result<void>> ChunkStores::store() {
  const std::size_t index = next_++;
  const std::size_t slot = free_.back();
  free_.pop_back();
  const bool first = !started_;
  started_ = true;
  const bool last = index + 1 == list_size_;
  if (last) {
    // The last store closes the file: every other write and flush of it has ended first.
    auto others = co_await end_all();
    if (!others) co_return co_await failed(std::move(others).error());
    auto flushed = co_await flushed_behind();
    if (!flushed) co_return flushed;
    // Set before the job is posted, since the job may close the descriptor; failed() then makes no
    // cut through it.
    closed_ = true;
  }
  InFlight work{.slot = slot, .index = index, .bytes = chunk_bytes(index)};
  boost::asio::post(pool_, [shared = shared_, done = work.done, slot, index, bytes = work.bytes, last]() mutable {
    Result<void> stored = write_chunk(*shared, slot, index, bytes);
    if (stored && last) stored = close_file(*shared);
    done.set(std::move(stored));
  });
  in_flight_.push_back(std::move(work));
  // The first and last stores are awaited to their end, so their own failure comes back from this
  // call. Others leave one place free: with a limit of 4, up to 3 stay in flight and the next
  // chunk has a buffer.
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
    // With chunk 3 failed and chunks of 4 MiB, 12 MiB are kept: chunks 0 to 2. Callers have ended
    // all stores by now, so no late write extends the file again.
    const std::uint64_t keep = std::uint64_t{*failed_at_} * shared_->file.chunk_size;
    auto cut = [shared = shared_, keep]() { (void)::ftruncate(shared->file.fd.get(), static_cast<off_t>(keep)); };
    co_await async::run_blocking(pool_, std::move(cut));
  }
  co_return error;
}

boost::asio::awaitable<Result<void>> ChunkStores::end_oldest() {
  // Taken in chunk order even if a later job ended sooner, so the first failure seen is the lowest
  // failed index.
  InFlight work = std::move(in_flight_.front());
  in_flight_.pop_front();
  auto got = co_await work.done.wait();
  free_.push_back(work.slot);
  if (!got) got.emplace(MarnError::make(ErrorCode::internal, "a chunk store ended without a result"));
  if (!*got) {
    if (!failed_at_) failed_at_ = work.index;
    co_return std::move(*got);
  }
  // A chunk written after a failed one is not reported: failed() cuts it away unless the file is
  // closing.
  if (failed_at_) co_return Result<void>{};
  stored_(work.bytes);
  flush_behind(work.bytes);
  co_return Result<void>{};
}

// Goes on past a failure until nothing is in flight, and gives the first one.
boost::asio::awaitable<Result<void>> ChunkStores::end_all() {
  Result<void> first_failure;
  while (!in_flight_.empty()) {
    auto ended = co_await end_oldest();
    if (!ended && first_failure) first_failure = std::move(ended);
  }
  co_return first_failure;
}

void ChunkStores::flush_behind(std::uint64_t bytes) {
  if (!shared_->file.force) return;
  unflushed_ += bytes;
  // One flush runs at a time; bytes stored meanwhile keep adding up for the next.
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

// Waits for the latest background flush and tells its error. The kernel may report a write-back
// error only once, so the final fdatasync in close_file could succeed after it.
boost::asio::awaitable<Result<void>> ChunkStores::flushed_behind() {
  if (!flush_) co_return Result<void>{};
  auto got = co_await flush_->wait();
  if (got && *got) co_return write_failed(shared_->file.path, *got);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ChunkStores::finish() {
  auto ended = co_await end_all();
  if (!ended) co_return co_await failed(std::move(ended).error());
  // The last store has closed the file already. What follows serves a file whose last chunk was
  // not stored here, such as one with an empty list.
  if (closed_) co_return ended;
  auto flushed = co_await flushed_behind();
  if (!flushed) co_return flushed;
  closed_ = true;
  // Named: a lambda with captures made inside a co_await expression is destroyed twice by
  // this compiler.
  auto close = [shared = shared_]() { return close_file(*shared); };
  co_return co_await async::run_blocking(pool_, std::move(close));
}

// Only waits for the running jobs; the file is neither cut nor closed here, and their failures are
// dropped.
boost::asio::awaitable<void> ChunkStores::abandon() { (void)co_await end_all(); }

}  // namespace marn::transfer
