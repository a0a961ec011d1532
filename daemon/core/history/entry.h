#pragma once
// The history's records: one stored entry per finished transfer, the file that holds them,
// and the view of an entry that "list_history" answers. The JSON codecs live in
// entry_json.h so that this header stays free of the JSON library.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/error.h"
#include "daemon/common/ids.h"
#include "daemon/core/intake/mediatype.h"
#include "daemon/core/records/transfer.h"

namespace marn::history {

enum class HistoryStatus : std::uint8_t { completed, failed, cancelled };

inline constexpr std::array<std::string_view, 3> kHistoryStatusNames = {"completed", "failed", "cancelled"};

// Members in their written order.
struct StoredEntry {
  std::string entry_id;     // 32 lower-case hex characters
  std::string transfer_id;  // at most one entry per transfer
  std::optional<std::string> job_id;
  records::Direction direction = records::Direction::send;
  DeviceId device_id;
  std::string device_name;
  bool guest = false;  // guest transfers are never kept
  records::TransferKind kind = records::TransferKind::files;
  intake::Category category = intake::Category::other_files;
  std::optional<records::Origin> origin;
  HistoryStatus status = HistoryStatus::completed;
  std::optional<MarnError> error;
  std::optional<records::Side> by;
  std::vector<std::string> items;
  std::uint32_t item_count = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t started_at = 0;
  std::uint64_t finished_at = 0;  // Unix seconds; retention and the time filters use it
  std::optional<std::filesystem::path> destination;
  std::vector<std::string> saved_as;  // relative to destination
  std::vector<std::filesystem::path> source_paths;
  bool verified = false;
  std::optional<std::string> text_excerpt;

  bool operator==(const StoredEntry&) const = default;
};

// The content of "history.json": entries oldest first.
struct FileFormat {
  std::uint32_t format = 1;
  std::vector<StoredEntry> entries;
};

// One placed item of a received entry, as found on disk now.
struct HistoryFile {
  std::string name;
  std::filesystem::path path;
  bool is_folder = false;
  std::uint64_t size = 0;
  std::string media_type;
  intake::Category category = intake::Category::other_files;
  bool opens_safely = false;
  bool exists = false;

  bool operator==(const HistoryFile&) const = default;
};

struct HistoryEntry {
  StoredEntry stored;
  std::vector<HistoryFile> files;
  bool opens_safely = false;
  bool can_retry = false;
};

struct HistoryPage {
  std::vector<HistoryEntry> entries;  // newest first
  std::uint64_t total = 0;            // entries in the whole history
  std::uint64_t matched = 0;          // entries passing the filter, before offset and limit
};

}  // namespace marn::history
