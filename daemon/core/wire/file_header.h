#pragma once
// The fixed 72-byte header that opens every file stream, and the layout that follows it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "daemon/common/result.h"

namespace marn::wire {

inline constexpr std::size_t kFileHeaderSize = 72;
inline constexpr std::array<std::uint8_t, 4> kFileStreamMagic = {'M', 'M', 'F', '1'};
inline constexpr std::string_view kNotAFileStream = "not a file stream";
// The chunk list goes out in writes of at most this many hashes; where a write ends means nothing.
inline constexpr std::size_t kChunkListWriteHashes = 4096;

struct FileHeader {
  std::array<std::uint8_t, 16> transfer_id{};
  std::uint32_t file_index = 0;  // position in the manifest, folders included
  std::uint64_t size = 0;
  std::uint32_t chunk_size = 0;
  std::uint32_t chunk_count = 0;
  std::array<std::uint8_t, 32> file_root{};

  // Only the magic is checked: geometry and identity are the receiver's to judge.
  static Result<FileHeader> decode(std::span<const std::uint8_t, kFileHeaderSize> bytes);
  // Built in place, so the sender can hand it over in one write.
  std::array<std::uint8_t, kFileHeaderSize> encode() const;

  bool operator==(const FileHeader&) const = default;
};

// The byte at which a file's data resume for a given first chunk: chunk × chunk size, or the
// end of the file when that is smaller. Computed without overflow.
std::uint64_t resume_offset(std::uint64_t size, std::uint32_t chunk_size, std::uint32_t chunk);

}  // namespace marn::wire
