#pragma once
// The transfer manifest: its entries, their checks, the chunk geometry of a file and the two
// BLAKE3 roots that let a receiver detect damaged, missing or reordered data.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "daemon/base/blake3.h"
#include "daemon/common/result.h"

namespace marn::wire {

// The position is part of the transfer root: a file feeds 1, a folder 2.
enum class EntryKind : std::uint8_t { file, dir };

struct Entry {
  std::string path;  // names separated by "/", exactly as the manifest carries them
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;                // 0 for a folder
  std::optional<std::int64_t> mtime_ms;  // milliseconds since the Unix epoch

  bool operator==(const Entry&) const = default;
};

namespace manifest {

using Root = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxEntries = 100'000;
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 44;
inline constexpr std::uint32_t kMinChunkSize = 1u << 16;
inline constexpr std::uint32_t kMaxChunkSize = 1u << 24;
inline constexpr std::uint32_t kMaxChunkCount = 1u << 20;

// Checks a received manifest; the total of all sizes on success.
Result<std::uint64_t> validate_entries(std::span<const Entry> entries, bool portable);
// Checks the chunk geometry a file stream announces for a file of `size` bytes.
Result<void> validate_geometry(std::uint64_t size, std::uint32_t chunk_size, std::uint32_t chunk_count);
// ceil(size / chunk_size) for a power-of-two chunk size, without overflow.
std::uint64_t chunk_count_for(std::uint64_t size, std::uint32_t chunk_size);

Root file_root(std::uint64_t size, std::uint32_t chunk_size, std::span<const Root> chunk_hashes);

}  // namespace manifest

// The running root of a whole transfer, fed entry by entry in manifest order. Only the
// hasher's state is kept, so it may be moved between tasks at any point.
class TransferRoot {
public:
  TransferRoot();
  // A folder is fed with 32 zero bytes as its root.
  void add(const Entry& entry, const manifest::Root& root);
  manifest::Root finish() const;

private:
  blake3::Hasher hasher_;
};

}  // namespace marn::wire
