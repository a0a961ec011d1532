/*
 * Calculations for a file's stream, without any I/O. The size from chunk_size_for decides how the
 * file is hashed; the hashes then feed both file_header and chunk_list_writes, and resume_offset
 * checks the receiver's answer against that same header.
 */
#include "daemon/core/sending/file_stream.h"

#include <algorithm>

namespace marn::sending {

Result<std::uint32_t> chunk_size_for(std::uint64_t size) {
  constexpr std::uint32_t kSmallest = 1u << 20;
  // 2^40 bytes make exactly 1,048,576 chunks of 1 MiB and stay there; one byte more moves on to 2
  // MiB.
  for (std::uint32_t chunk = kSmallest; chunk <= wire::manifest::kMaxChunkSize; chunk <<= 1) {
    if (wire::manifest::chunk_count_for(size, chunk) <= wire::manifest::kMaxChunkCount) return chunk;
  }
  return MarnError::make(ErrorCode::internal, "file too large");
}

wire::FileHeader file_header(const TransferId& transfer_id, std::uint32_t file_index, std::uint64_t size,
                             std::uint32_t chunk_size, std::span<const ChunkHash> hashes) {
  wire::FileHeader h;
  h.transfer_id = transfer_id;
  h.file_index = file_index;
  h.size = size;
  h.chunk_size = chunk_size;
  h.chunk_count = static_cast<std::uint32_t>(hashes.size());
  h.file_root = wire::manifest::file_root(size, chunk_size, hashes);
  return h;
}

std::vector<std::span<const std::uint8_t>> chunk_list_writes(std::span<const ChunkHash> hashes) {
  static_assert(sizeof(ChunkHash) == 32, "the chunk list is the hashes back to back");
  const auto bytes = std::as_bytes(hashes);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  constexpr std::size_t kWrite = wire::kChunkListWriteHashes * sizeof(ChunkHash);
  // The views own nothing: the hashes must outlive the writes.
  std::vector<std::span<const std::uint8_t>> writes;
  writes.reserve((bytes.size() + kWrite - 1) / kWrite);
  // 5,000 hashes are 160,000 bytes, giving writes of 131,072 and 28,928.
  for (std::size_t at = 0; at < bytes.size(); at += kWrite)
    writes.emplace_back(data + at, std::min(kWrite, bytes.size() - at));
  return writes;
}

Result<std::uint64_t> resume_offset(const wire::msg::ResumeAt& at, const wire::FileHeader& header) {
  // A chunk equal to the count passes: it is the point after the last chunk.
  if (at.file_index != header.file_index || at.chunk > header.chunk_count)
    return MarnError::protocol("unexpected resume point");
  return wire::resume_offset(header.size, header.chunk_size, at.chunk);
}

}  // namespace marn::sending
