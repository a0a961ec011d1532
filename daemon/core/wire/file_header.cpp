/*
 * Converts a file stream's header between its struct and its bytes, and finds where a resumed
 * file's data start. encode and decode use the same offsets, so a field moved there moves for
 * both. The integers are big-endian.
 */
#include "daemon/core/wire/file_header.h"

#include <algorithm>
#include <string>

#include "daemon/base/big_endian.h"

namespace marn::wire {
namespace {

// Each offset is the one before plus that field's width: the 16-byte id at 4 puts the index at 20,
// and the 4-byte index puts the size at 24.
constexpr std::size_t kTransferIdAt = 4;
constexpr std::size_t kFileIndexAt = 20;
constexpr std::size_t kSizeAt = 24;
constexpr std::size_t kChunkSizeAt = 32;
constexpr std::size_t kChunkCountAt = 36;
constexpr std::size_t kFileRootAt = 40;
static_assert(kFileRootAt + 32 == kFileHeaderSize);

}  // namespace

Result<FileHeader> FileHeader::decode(std::span<const std::uint8_t, kFileHeaderSize> bytes) {
  if (!std::equal(kFileStreamMagic.begin(), kFileStreamMagic.end(), bytes.begin()))
    return MarnError::protocol(std::string(kNotAFileStream));
  FileHeader h;
  const std::uint8_t* p = bytes.data();
  std::copy_n(p + kTransferIdAt, h.transfer_id.size(), h.transfer_id.begin());
  h.file_index = load_be32(p + kFileIndexAt);
  h.size = load_be64(p + kSizeAt);
  h.chunk_size = load_be32(p + kChunkSizeAt);
  h.chunk_count = load_be32(p + kChunkCountAt);
  std::copy_n(p + kFileRootAt, h.file_root.size(), h.file_root.begin());
  return h;
}

std::array<std::uint8_t, kFileHeaderSize> FileHeader::encode() const {
  std::array<std::uint8_t, kFileHeaderSize> out{};
  std::uint8_t* p = out.data();
  std::copy(kFileStreamMagic.begin(), kFileStreamMagic.end(), p);
  std::copy(transfer_id.begin(), transfer_id.end(), p + kTransferIdAt);
  store_be32(p + kFileIndexAt, file_index);
  store_be64(p + kSizeAt, size);
  store_be32(p + kChunkSizeAt, chunk_size);
  store_be32(p + kChunkCountAt, chunk_count);
  std::copy(file_root.begin(), file_root.end(), p + kFileRootAt);
  return out;
}

std::uint64_t resume_offset(std::uint64_t size, std::uint32_t chunk_size, std::uint32_t chunk) {
  // Both factors fit 32 bits, so the product fits 64.
  std::uint64_t start = std::uint64_t{chunk} * chunk_size;
  // With size 100 and chunk size 64, chunk 1 starts at 64, while chunk 2 gives 128 and is cut to
  // 100.
  return std::min(start, size);
}

}  // namespace marn::wire
