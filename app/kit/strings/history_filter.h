#pragma once
// The choices of the history view, and the history query they ask the daemon for.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/protocol/history.h"
#include "app/kit/protocol/raw_values.h"

namespace marn::kit::strings {

struct HistoryFilter {
  enum class Status { all, completed, failed, cancelled };
  enum class Direction { all, send, receive };
  enum class Period { all, today, week, month };

  static constexpr std::array<std::string_view, 8> categories{"images",  "documents",   "audio", "video",
                                                              "folders", "other_files", "text",  "links"};

  std::string search;
  std::optional<std::string> device;  // a device id
  Status status = Status::all;
  Direction direction = Direction::all;
  std::optional<std::string> category;
  Period period = Period::all;

  // Differs from a new filter in any field; a search of one space counts.
  bool isActive() const { return *this != HistoryFilter{}; }
  bool operator==(const HistoryFilter&) const = default;
};

}  // namespace marn::kit::strings

// The texts of its enumerations, where the protocol folder's rule looks for them.
namespace marn::kit::protocol {

template <>
struct RawValues<strings::HistoryFilter::Status> {
  static constexpr std::array<std::string_view, 4> texts{"all", "completed", "failed", "cancelled"};
};
template <>
struct RawValues<strings::HistoryFilter::Direction> {
  static constexpr std::array<std::string_view, 3> texts{"all", "send", "receive"};
};
template <>
struct RawValues<strings::HistoryFilter::Period> {
  static constexpr std::array<std::string_view, 4> texts{"all", "today", "week", "month"};
};

}  // namespace marn::kit::protocol

namespace marn::kit::strings {

// The start of the period in Unix seconds at `now`: today from midnight in the user's
// calendar and time zone, a week or a month as 7 or 30 days back; none for all.
std::optional<double> historySince(HistoryFilter::Period period, double now);

// The query for one page of history as the filter stands at `now`.
protocol::HistoryQuery historyQuery(const HistoryFilter& filter, double now);

// The category word that a file name's extension, in any case, gives: "images",
// "documents", "audio" or "video"; none for another extension or none at all.
std::optional<std::string_view> extensionCategory(std::string_view name);
// The extension after the last dot of a name, in lower case; empty when there is none
// (".profile" has none).
std::string lowerExtension(std::string_view name);

}  // namespace marn::kit::strings
