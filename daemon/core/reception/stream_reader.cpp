/*
 * Takes an incoming file stream apart in its wire order: a fixed-size header, the list of chunk
 * hashes, then chunk bytes that the caller reads itself and hands to verify_chunk, and last the
 * end of the stream. The functions keep no state between calls, so a caller must make them in this
 * order on the same stream. Each stage rests on the one before: the accepted header sizes the
 * list, and the list, once it matches the root, is what the chunks are judged by.
 */
#include "daemon/core/reception/stream_reader.h"

#include <algorithm>
#include <array>
#include <string>

#include "daemon/core/sending/hash.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;

// Counted in hashes, not bytes. It bounds the transfer buffer, not the list: 10000 hashes arrive
// as batches of 4096, 4096 and 1808.
constexpr std::size_t kChunkListBatch = 4096;

}  // namespace

asio::awaitable<Result<wire::FileHeader>> read_file_header(peer::ReadLimit& reads, quic::Stream& stream,
                                                           const OfferedFile& offered) {
  std::array<std::uint8_t, wire::kFileHeaderSize> head{};
  if (auto r = co_await reads.read_exact(stream, head, "file header"); !r) co_return r.error();
  auto header = wire::FileHeader::decode(head);
  if (!header) co_return header.error();
  if (header->transfer_id != offered.transfer_id || header->file_index != offered.file_index)
    co_return MarnError::protocol("file stream for another file");
  if (header->size != offered.size) co_return MarnError::protocol("file size differs from the offer");
  // Must pass before the header is returned, because read_chunk_list reserves memory from
  // chunk_count, a number the sender wrote.
  if (auto r = wire::manifest::validate_geometry(header->size, header->chunk_size, header->chunk_count); !r)
    co_return r.error();
  co_return *header;
}

asio::awaitable<Result<std::vector<wire::manifest::Root>>> read_chunk_list(peer::ReadLimit& reads, quic::Stream& stream,
                                                                           const wire::FileHeader& header,
                                                                           std::string_view subject) {
  std::vector<wire::manifest::Root> list;
  list.reserve(header.chunk_count);
  std::vector<std::uint8_t> batch(std::min<std::size_t>(header.chunk_count, kChunkListBatch) *
                                  sizeof(wire::manifest::Root));
  while (list.size() < header.chunk_count) {
    const std::size_t n = std::min<std::size_t>(header.chunk_count - list.size(), kChunkListBatch);
    const std::span<std::uint8_t> bytes(batch.data(), n * sizeof(wire::manifest::Root));
    if (auto r = co_await reads.read_exact(stream, bytes, "chunk list"); !r) co_return r.error();
    for (std::size_t i = 0; i < n; ++i) {
      auto& hash = list.emplace_back();
      std::copy_n(bytes.data() + i * hash.size(), hash.size(), hash.begin());
    }
  }
  // Checked over the whole list at once, so no hash is handed out before all of them are known to
  // match.
  if (wire::manifest::file_root(header.size, header.chunk_size, list) != header.file_root)
    co_return MarnError::make(ErrorCode::integrity,
                              "the chunk list of " + std::string(subject) + " does not match its root");
  co_return list;
}

Result<void> verify_chunk(std::span<const std::uint8_t> bytes, const wire::manifest::Root& hash,
                          std::string_view subject) {
  if (hash_chunk(bytes) != hash)
    return MarnError::make(ErrorCode::integrity, "a chunk of " + std::string(subject) + " did not verify");
  return {};
}

asio::awaitable<Result<void>> read_stream_end(peer::ReadLimit& reads, quic::Stream& stream, std::string_view subject) {
  std::array<std::uint8_t, 1> extra{};
  // An end of stream reads as 0 bytes, so room for a single byte is enough to tell it from further
  // data.
  auto end = co_await reads.read_some(stream, extra, "end of file stream");
  if (!end) co_return end.error();
  if (*end != 0) co_return MarnError::protocol("data after the end of " + std::string(subject));
  co_return Result<void>{};
}

}  // namespace marn::reception
