#pragma once
// The filter of "list_history" and the test of one entry against it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "daemon/core/history/entry.h"

namespace marn::history {

inline constexpr std::size_t kDefaultPage = 100;
inline constexpr std::size_t kMaxPage = 500;

struct HistoryQuery {
  std::optional<std::string> query{};
  std::optional<records::Direction> direction{};
  std::optional<DeviceId> device_id{};
  std::optional<HistoryStatus> status{};
  std::optional<intake::Category> category{};
  std::optional<bool> guest{};
  std::optional<std::uint64_t> since{};  // finished_at at or after
  std::optional<std::uint64_t> until{};  // finished_at at or before
  std::optional<std::uint64_t> limit{};
  std::optional<std::uint64_t> offset{};
};

// Absent: kDefaultPage; at least 1, at most kMaxPage.
std::size_t page_size(std::optional<std::uint64_t> limit);

// A query made ready for many entries: its words trimmed and lower-cased once.
class Matcher {
public:
  explicit Matcher(const HistoryQuery& query);

  // The members must equal, "finished_at" must lie within since and until, and the words,
  // when there are any, must be part of the device name, an item or placed name, the text
  // excerpt or the last name of a source path. Full paths, errors and ids are not searched.
  bool matches(const StoredEntry& entry) const;

private:
  const HistoryQuery& query_;
  std::string words_;  // empty: no search
  bool words_ascii_ = true;
};

}  // namespace marn::history
