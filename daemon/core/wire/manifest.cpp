#include "daemon/core/wire/manifest.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "daemon/common/contexts.h"
#include "daemon/common/ids.h"
#include "daemon/core/intake/paths.h"

namespace marn::wire {
namespace {

template <typename T>
void feed_le(blake3::Hasher& h, T value) {
  std::array<std::uint8_t, sizeof(T)> bytes;
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(v & 0xff);
    v = static_cast<decltype(v)>(v >> 8);
  }
  h.update(bytes);
}

// A missing time feeds the marker 0x8000000000000000, the bytes of the smallest time.
constexpr std::int64_t kNoTime = INT64_MIN;

// Paths are hashed piece by piece from one "/" to the next, so that the hashes of
// all of a path's folders come out of one pass over it. The start is random per
// process, so that a peer cannot choose paths whose folders collide with its files.
std::uint64_t path_hash_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    fill_random({reinterpret_cast<std::uint8_t*>(&s), sizeof s});
    return s;
  }();
  return seed;
}

std::uint64_t hash_on(std::uint64_t h, std::string_view bytes) {
  constexpr std::uint64_t kPrime = 0x100000001b3;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * kPrime;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return h;
}

// Runs `at_folder(hash, folder)` for each folder of `path`, parents first, until it
// returns false; the result is the hash of the whole path.
template <typename AtFolder>
std::uint64_t hash_path(std::string_view path, AtFolder&& at_folder) {
  std::uint64_t h = path_hash_seed();
  std::size_t hashed = 0;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    h = hash_on(h, path.substr(hashed, slash - hashed));
    hashed = slash;
    if (!at_folder(h, path.substr(0, slash))) return h;
  }
  return hash_on(h, path.substr(hashed));
}

// A path with its hash; equal when both are, the hash compared first.
struct HashedPath {
  std::uint64_t hash;
  std::string_view path;
  bool operator==(const HashedPath&) const = default;
};

struct ByHash {
  std::size_t operator()(const HashedPath& p) const { return static_cast<std::size_t>(p.hash); }
};

}  // namespace

namespace manifest {

Result<std::uint64_t> validate_entries(std::span<const Entry> entries, bool portable) {
  if (entries.empty()) return MarnError::protocol("the offer is empty");
  if (entries.size() > kMaxEntries) return MarnError::protocol("the offer has too many entries");

  std::unordered_set<std::string_view> all_paths(entries.size());
  std::unordered_set<HashedPath, ByHash> file_paths(entries.size());
  std::uint64_t total = 0;
  for (const Entry& e : entries) {
    if (auto checked = intake::paths::validate_relative_path(e.path, portable); !checked)
      return MarnError::make(ErrorCode::unsafe_path,
                             "refused path in the offer: " + std::string(path_error_text(checked.error())));
    if (!all_paths.insert(e.path).second) return MarnError::protocol("the offer names a path twice");
    if (e.kind == EntryKind::file) {
      if (e.size > kMaxFileSize) return MarnError::protocol("a file in the offer is too large");
      file_paths.insert({hash_path(e.path, [](std::uint64_t, std::string_view) { return true; }), e.path});
    } else if (e.size != 0) {
      return MarnError::protocol("a folder with a size");
    }
    // Cannot overflow: at most 100,000 sizes of at most 2^44 each.
    total += e.size;
  }

  if (!file_paths.empty()) {
    for (const Entry& e : entries) {
      bool folder_is_file = false;
      hash_path(e.path, [&](std::uint64_t hash, std::string_view folder) {
        folder_is_file = file_paths.contains({hash, folder});
        return !folder_is_file;
      });
      if (folder_is_file) return MarnError::protocol("a path in the offer is both a file and a folder");
    }
  }
  return total;
}

std::uint64_t chunk_count_for(std::uint64_t size, std::uint32_t chunk_size) {
  const int shift = std::countr_zero(chunk_size);
  const std::uint64_t rest_mask = (std::uint64_t{1} << shift) - 1;
  return (size >> shift) + ((size & rest_mask) != 0 ? 1 : 0);
}

Result<void> validate_geometry(std::uint64_t size, std::uint32_t chunk_size, std::uint32_t chunk_count) {
  if (!std::has_single_bit(chunk_size) || chunk_size < kMinChunkSize || chunk_size > kMaxChunkSize)
    return MarnError::protocol("chunk size " + std::to_string(chunk_size) + " is not allowed");
  if (chunk_count > kMaxChunkCount || chunk_count != chunk_count_for(size, chunk_size))
    return MarnError::protocol("chunk count does not match the file size");
  return {};
}

Root file_root(std::uint64_t size, std::uint32_t chunk_size, std::span<const Root> chunk_hashes) {
  auto h = blake3::Hasher::derive_key(contexts::kFileRoot);
  feed_le(h, size);
  feed_le(h, chunk_size);
  for (const Root& chunk : chunk_hashes) h.update(chunk);
  return h.finalize();
}

}  // namespace manifest

TransferRoot::TransferRoot() : hasher_(blake3::Hasher::derive_key(contexts::kTransferRoot)) {}

void TransferRoot::add(const Entry& entry, const manifest::Root& root) {
  const std::uint8_t kind = static_cast<std::uint8_t>(static_cast<std::uint8_t>(entry.kind) + 1);
  hasher_.update(std::span<const std::uint8_t>(&kind, 1));
  feed_le(hasher_, static_cast<std::uint32_t>(entry.path.size()));
  hasher_.update(entry.path);
  feed_le(hasher_, entry.size);
  feed_le(hasher_, entry.mtime_ms.value_or(kNoTime));
  hasher_.update(root);
}

manifest::Root TransferRoot::finish() const { return hasher_.finalize(); }

}  // namespace marn::wire
