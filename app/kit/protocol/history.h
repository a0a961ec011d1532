#pragma once
// The transfer history: one entry, a page of entries, and the filter that asks for a page.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/record_fields.h"
#include "app/kit/protocol/transfers.h"

namespace marn::kit::protocol {

struct HistoryEntry {
  std::string entryId{};
  std::string transferId{};
  std::optional<std::string> jobId{};
  std::string direction{};
  std::string deviceId{};
  std::string deviceName{};
  std::optional<bool> guest{};
  // The daemon's "kind": "files" or "text".
  std::optional<std::string> payload{};
  std::optional<std::string> category{};
  std::optional<std::string> origin{};
  std::string status{};
  std::optional<MarnError> error{};
  std::optional<std::string> by{};
  std::optional<std::vector<std::string>> items{};
  std::optional<std::int64_t> itemCount{};
  std::optional<std::int64_t> entryCount{};
  std::optional<std::int64_t> fileCount{};
  std::optional<std::int64_t> totalBytes{};
  std::optional<double> startedAt{};
  std::optional<double> finishedAt{};
  std::optional<std::string> destination{};
  std::optional<std::vector<std::string>> savedAs{};
  std::optional<bool> verified{};
  std::optional<bool> opensSafely{};
  std::optional<bool> canRetry{};

  // The entry as a finished transfer, so that the transfer lists and rules apply to it.
  TransferInfo transfer() const;

  bool operator==(const HistoryEntry&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("entryId", &HistoryEntry::entryId),
                      field("transferId", &HistoryEntry::transferId),
                      field("jobId", &HistoryEntry::jobId),
                      field("direction", &HistoryEntry::direction),
                      field("deviceId", &HistoryEntry::deviceId),
                      field("deviceName", &HistoryEntry::deviceName),
                      field("guest", &HistoryEntry::guest),
                      field("payload", &HistoryEntry::payload),
                      field("category", &HistoryEntry::category),
                      field("origin", &HistoryEntry::origin),
                      field("status", &HistoryEntry::status),
                      field("error", &HistoryEntry::error),
                      field("by", &HistoryEntry::by),
                      field("items", &HistoryEntry::items),
                      field("itemCount", &HistoryEntry::itemCount),
                      field("entryCount", &HistoryEntry::entryCount),
                      field("fileCount", &HistoryEntry::fileCount),
                      field("totalBytes", &HistoryEntry::totalBytes),
                      field("startedAt", &HistoryEntry::startedAt),
                      field("finishedAt", &HistoryEntry::finishedAt),
                      field("destination", &HistoryEntry::destination),
                      field("savedAs", &HistoryEntry::savedAs),
                      field("verified", &HistoryEntry::verified),
                      field("opensSafely", &HistoryEntry::opensSafely),
                      field("canRetry", &HistoryEntry::canRetry)};
  }
};

struct HistoryPage {
  std::vector<HistoryEntry> entries{};
  std::optional<std::int64_t> total{};
  std::optional<std::int64_t> matched{};

  bool operator==(const HistoryPage&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("entries", &HistoryPage::entries), field("total", &HistoryPage::total),
                      field("matched", &HistoryPage::matched)};
  }
};

// The filter of "list_history"; built in code, never decoded.
struct HistoryQuery {
  std::optional<std::string> query{};
  std::optional<std::string> direction{};
  std::optional<std::string> deviceId{};
  std::optional<std::string> status{};
  std::optional<std::string> category{};
  std::optional<double> since{};
  std::int64_t limit = 500;

  // Texts pass as given (cleaning the search text is the caller's); an empty search text
  // is left out, `since` is rounded down to a whole second.
  JSONValue::Object parameters() const;

  bool operator==(const HistoryQuery&) const = default;
};

}  // namespace marn::kit::protocol
