#pragma once
// What a sender puts on a file's stream before its data: the chunk size it chose, the
// header and the chunk list, and where the data begin when the receiver resumes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "daemon/common/result.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/wire/file_header.h"
#include "daemon/core/wire/message.h"

namespace marn::sending {

using TransferId = std::array<std::uint8_t, 16>;

// The smallest of 1, 2, 4, 8 and 16 MiB that keeps the file at 1,048,576 chunks or fewer;
// 1 MiB for an empty file. Above 2^44 bytes: `internal`, "file too large".
Result<std::uint32_t> chunk_size_for(std::uint64_t size);

// The header of entry `file_index`, its root computed from the chunk hashes.
wire::FileHeader file_header(const TransferId& transfer_id, std::uint32_t file_index, std::uint64_t size,
                             std::uint32_t chunk_size, std::span<const ChunkHash> hashes);

// The chunk list as the writes that carry it, views into `hashes`: at most 4,096 hashes
// each, none for an empty file.
std::vector<std::span<const std::uint8_t>> chunk_list_writes(std::span<const ChunkHash> hashes);

// The first byte to send after the receiver's "resume_at" for the file of the header; only
// the same file and a chunk at most its chunk count are accepted, else the protocol error
// "unexpected resume point".
Result<std::uint64_t> resume_offset(const wire::msg::ResumeAt& at, const wire::FileHeader& header);

}  // namespace marn::sending
