/*
 * Takes small files from their streams to the staging folder, with reading and writing overlapped.
 * The transfer's task reads a file whole, adds it to the gathered ones and starts a batch on the
 * pool; the pool verifies, writes and sums up, then hands back one result. That result is taken in
 * by the next write or by the drain, which journals it, counts it and may start a flush. The pool
 * works only on what its job was given, so the members are touched by the transfer's task alone
 * and need no lock.
 */
#include "daemon/core/reception/small_writes.h"

#include <exception>
#include <span>
#include <utility>

#include <boost/asio/post.hpp>

#include "daemon/core/reception/reception.h"
#include "daemon/core/reception/stream_reader.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/platform/dir_handle.h"
#include "daemon/platform/chunk_writes.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

}  // namespace

asio::awaitable<Result<WholeFile>> Reception::receive_whole(transfer::TransferCtl& ctl, peer::ReadLimit& reads,
                                                            quic::Stream& stream, const wire::Entry& entry,
                                                            const OfferedFile& offered) {
  // The reads follow the order of the stream: header, chunk list, data, end. Each later one
  // depends on what came before, such as the buffer's size on the header.
  auto header = co_await read_file_header(reads, stream, offered);
  if (!header) co_return header.error();
  auto hashes = co_await read_chunk_list(reads, stream, *header, entry.path);
  if (!hashes) co_return hashes.error();
  WholeFile file{.index = offered.file_index,
                 .path = entry.path,
                 .chunk_size = header->chunk_size,
                 .root = header->file_root,
                 .hashes = std::move(*hashes),
                 .bytes = std::vector<std::uint8_t>(static_cast<std::size_t>(header->size)),
                 .mtime = mtime_to_keep(entry)};
  if (auto r = co_await paced_read(reads, stream, file.bytes, ctl.stop); !r) co_return r.error();
  if (auto r = co_await read_stream_end(reads, stream, "a file"); !r) co_return r.error();
  co_return file;
}

SmallWrites::SmallWrites(transfer::TransferList& transfers, transfer::TransferCtl& ctl,
                         placement::journal::Journal* journal, fs::path staging, std::shared_ptr<StagedFolder> folder,
                         asio::thread_pool* pool)
    : transfers_(transfers),
      ctl_(ctl),
      journal_(journal),
      staging_(std::move(staging)),
      folder_(std::move(folder)),
      pool_(pool) {}

void SmallWrites::add(WholeFile file) {
  // Counted before the move, which leaves the file's buffer empty.
  taken_bytes_ += file.bytes.size();
  taken_.push_back(std::move(file));
}

void SmallWrites::write_batch(const std::vector<WholeFile>& files, const fs::path& staging, StagedFolder& folder,
                              std::vector<fs::path>& created_paths, Written& out) {
  // Reserved up front so that recording a path needs no allocation once its file exists: a throw
  // there would leave a created file that the summary does not know of.
  created_paths.reserve(files.size());
  for (const WholeFile& file : files) {
    auto created = create_new_file(staging, staging / file.path, folder);
    if (!created) {
      out.error = std::move(created).error();
      return;
    }
    created_paths.push_back(std::move(created->path));
    // Only verified chunks are written: those before a damaged one still are, as a resume
    // expects.
    std::size_t verified = 0;
    // Stops at the first damaged chunk, so the verified bytes are one unbroken run from the start.
    // With 10 bytes in chunks of 4 the pieces are 4, 4 and 2 bytes; if the second is damaged, only
    // the first 4 bytes are written.
    for (std::size_t c = 0; c < file.hashes.size() && !out.error; ++c) {
      const std::size_t at = c * file.chunk_size;
      const std::span<const std::uint8_t> chunk =
          std::span(file.bytes).subspan(at, std::min<std::size_t>(file.chunk_size, file.bytes.size() - at));
      if (auto r = verify_chunk(chunk, file.hashes[c], file.path); !r) {
        out.error = std::move(r).error();
      } else {
        verified += chunk.size();
      }
    }
    if (auto e = fsx::pwrite_fully(created->fd.get(), std::span(file.bytes).first(verified), 0); e) {
      out.error = MarnError::io("writing " + file.path, e);
    }
    if (out.error) return;
    // Set after the data, since writing would change the modification time again.
    keep_mtime(created->fd.get(), file.mtime);
    ++out.complete;
  }
}

void SmallWrites::sum_up(const std::vector<WholeFile>& files, const std::vector<fs::path>& created, Written& out) {
  // At most one file is created beyond the complete ones. If the sixth file of a batch fails after
  // its creation, 5 are complete and 6 created, so the sixth is the started one; if creating it
  // failed, both are 5 and there is none.
  if (created.size() > out.complete) out.started = created.back();
  std::vector<placement::journal::Journal::Received> received;
  received.reserve(out.complete);
  for (std::size_t i = 0; i < out.complete; ++i) {
    received.push_back({files[i].index, created[i].filename().native(), files[i].chunk_size, files[i].root});
    out.complete_bytes += files[i].bytes.size();
  }
  out.lines = placement::journal::Journal::received_lines(received);
  if (out.complete < files.size()) out.next_index = files[out.complete].index;
}

asio::awaitable<Result<void>> SmallWrites::end_batch() {
  // Taken out before the wait, so that a batch is ended once, whatever comes of it.
  Batch batch = std::move(*writing_);
  writing_.reset();
  auto got = co_await batch.done.wait();
  if (!got) co_return MarnError::make(ErrorCode::internal, "a batch of files ended without a result");
  const Written& written = **got;
  // Journalled before the batch's own error is looked at: the files completed ahead of a failed
  // one are kept and counted too.
  if (journal_) {
    if (!written.lines) co_return written.lines.error();
    if (auto r = journal_->received(*written.lines); !r) co_return r.error();
  }
  if (written.complete > 0) {
    transfers_.progress(ctl_, written.complete_bytes);
    ctl_.files_done.fetch_add(static_cast<std::uint32_t>(written.complete));
  }
  if (!written.error) co_return flush_behind(written.complete, written.complete_bytes);
  // A file that failed after it was created is left as written so far, named as the partly
  // received one.
  if (written.started) {
    ctl_.set_partial(*written.started);
    if (journal_) {
      if (auto r = journal_->start(written.next_index, written.started->filename().native()); !r)
        co_return r.error();
    }
  }
  co_return *written.error;
}

Result<void> SmallWrites::flush_behind(std::size_t files, std::uint64_t bytes) {
  unflushed_files_ += files;
  unflushed_bytes_ += bytes;
  // Either limit is enough. Batches of 32 files of 4 KiB reach the file limit first, at the 32nd
  // batch (1024 files, 4 MiB); batches of 1 MiB reach the byte limit at the eighth.
  if (unflushed_files_ < kFlushBehindFiles && unflushed_bytes_ < kFlushBehindFileBytes) return {};
  if (flush_) {
    // The counts stay as they are while a flush runs, so the next batch to end tries again.
    if (!flush_->is_set()) return {};
    // A flush that failed may have taken the only report of a lost write with it: the
    // transfer fails here rather than trust the flush at placing.
    if (const std::error_code e = *flush_->peek(); e) return MarnError::io("forcing the received items to disk", e);
  }
  unflushed_files_ = 0;
  unflushed_bytes_ = 0;
  flush_.emplace();
  // The file system as a whole: files flushed one by one cost a disk request each.
  asio::post(*pool_, [staging = staging_, done = *flush_]() mutable {
    auto dir = fsx::DirHandle::open(staging);
    if (!dir) {
      done.set(dir.error());
      return;
    }
    auto synced = dir->sync_filesystem();
    done.set(synced ? std::error_code{} : synced.error());
  });
  return {};
}

asio::awaitable<Result<void>> SmallWrites::flushed_behind() {
  if (!flush_) co_return Result<void>{};
  auto got = co_await flush_->wait();
  if (got && *got) co_return MarnError::io("forcing the received items to disk", *got);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> SmallWrites::write() {
  // The earlier batch is ended before the next is posted, which keeps journal lines in offer
  // order. Its failure is remembered, so each later call returns it and posts nothing.
  if (writing_) {
    if (auto ended = co_await end_batch(); !ended) failed_ = ended.error();
  }
  if (failed_) co_return *failed_;
  if (taken_.empty()) co_return Result<void>{};
  if (!pool_) co_return MarnError::make(ErrorCode::internal, "no blocking pool to write files on");
  Batch batch{.done = {}};
  taken_bytes_ = 0;
  // The files are the pool's alone: their buffers are freed there, not on the event loop.
  asio::post(*pool_, [files = std::make_shared<const std::vector<WholeFile>>(std::exchange(taken_, {})),
                      staging = staging_, folder = folder_, done = batch.done]() mutable {
    auto written = std::make_shared<Written>();
    std::vector<fs::path> created;
    try {
      write_batch(*files, staging, *folder, created, *written);
    } catch (const std::exception& e) {
      written->error = MarnError::make(ErrorCode::internal, e.what());
    }
    try {
      sum_up(*files, created, *written);
    } catch (const std::exception& e) {
      written->lines = MarnError::make(ErrorCode::internal, e.what());
    }
    // Reached after a throw in either step as well, so that the waiting task gets a result that
    // carries the error.
    done.set(std::move(written));
  });
  writing_.emplace(std::move(batch));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> SmallWrites::drain() {
  if (auto r = co_await write(); !r) co_return r;
  if (writing_) {
    if (auto ended = co_await end_batch(); !ended) failed_ = ended.error();
  }
  // The transfer goes on to be placed, or fails, only once no flush of its files runs.
  auto flushed = co_await flushed_behind();
  // A failed batch is reported ahead of a failed flush.
  if (failed_) co_return *failed_;
  co_return flushed;
}

}  // namespace marn::reception
