#include "daemon/core/sending/chunk_reader.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include "daemon/core/peer/stream_errors.h"

namespace marn::sending {

Result<ChunkReader> ChunkReader::open(File file, bool peer_can_withdraw) {
  auto source = SourceFile::open(file.source, file.size, file.seen);
  if (!source) return std::move(source).error();
  source->expect_sequential();
  return ChunkReader(std::move(file), std::move(*source), peer_can_withdraw);
}

void ChunkReader::start_at(std::uint32_t first) { next_ = std::min<std::size_t>(first, file_.hashes.size()); }

std::uint64_t ChunkReader::remaining() const {
  const std::uint64_t at = std::uint64_t{next_} * file_.chunk_size;
  return at >= file_.size ? 0 : file_.size - at;
}

SourceChanged ChunkReader::changed() const {
  MarnError e = MarnError::make(ErrorCode::source_changed, file_.entry_path + " changed while it was sent");
  e.path = file_.entry_path;
  return {std::move(e), peer::close_code_for(ErrorCode::source_changed, peer_can_withdraw_)};
}

bool ChunkReader::still_vouched() {
  if (file_.vouching && source_.stamp() != file_.vouching) file_.vouching.reset();
  return file_.vouching.has_value();
}

ChunkRead ChunkReader::read_next(std::vector<std::uint8_t>& buffer) {
  const std::uint64_t offset = std::uint64_t{next_} * file_.chunk_size;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(file_.chunk_size, file_.size - offset));
  if (buffer.size() < length) buffer.resize(file_.chunk_size);
  std::span<std::uint8_t> chunk(buffer.data(), length);
  // A failed read, an early end and different bytes all mean the file is not what was hashed.
  if (source_.read_at(chunk, offset).status != SourceFile::Read::full) return changed();
  // The stamp is looked at after the read: a write before or during it left a newer one.
  if (!still_vouched() && hash_chunk(chunk) != file_.hashes[next_]) return changed();
  ++next_;
  return std::span<const std::uint8_t>(chunk);
}

ChunkPrefetch::ChunkPrefetch(ChunkReader reader, boost::asio::thread_pool& pool)
    : state_(std::make_shared<State>(std::move(reader))), pool_(pool) {}

bool ChunkPrefetch::done() const { return !reading_ && state_->reader.done(); }

void ChunkPrefetch::read_ahead() {
  pending_ = {};
  reading_ = true;
  // The state travels with the work, so the buffer outlives an abandoned send.
  boost::asio::post(pool_, [state = state_, slot = slot_, done = pending_]() mutable {
    done.set(state->reader.read_next(state->buffers[slot]));
  });
}

boost::asio::awaitable<ChunkRead> ChunkPrefetch::next() {
  if (!reading_) read_ahead();
  auto got = co_await pending_.wait();
  reading_ = false;
  ChunkRead chunk = std::move(*got);
  given_size_ = chunk ? chunk->size() : 0;
  // The caller is done with the other buffer: fill it while this chunk goes out.
  slot_ ^= 1;
  if (chunk.ok() && !state_->reader.done()) read_ahead();
  co_return chunk;
}

std::vector<std::uint8_t> ChunkPrefetch::take(std::vector<std::uint8_t> replacement) {
  // next() moved on to the other buffer, which the pool may be filling now.
  std::vector<std::uint8_t>& given = state_->buffers[slot_ ^ 1];
  std::vector<std::uint8_t> out = std::exchange(given, std::move(replacement));
  out.resize(given_size_);
  return out;
}

}  // namespace marn::sending
