#pragma once
// The history view's texts: the titles of the filter's choices and the entry count.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/kit/strings/history_filter.h"

namespace marn::ui::main {

inline constexpr std::array kPeriods{kit::strings::HistoryFilter::Period::all, kit::strings::HistoryFilter::Period::today,
                                     kit::strings::HistoryFilter::Period::week, kit::strings::HistoryFilter::Period::month};
inline constexpr std::array kStatuses{kit::strings::HistoryFilter::Status::all, kit::strings::HistoryFilter::Status::completed,
                                      kit::strings::HistoryFilter::Status::failed, kit::strings::HistoryFilter::Status::cancelled};
inline constexpr std::array kDirections{kit::strings::HistoryFilter::Direction::all, kit::strings::HistoryFilter::Direction::send,
                                        kit::strings::HistoryFilter::Direction::receive};

std::string periodTitle(kit::strings::HistoryFilter::Period period);
std::string statusTitle(kit::strings::HistoryFilter::Status status);
std::string directionTitle(kit::strings::HistoryFilter::Direction direction);
// Any text that is not one of the categories is titled as other files.
std::string categoryTitle(std::string_view category);

// "3" unfiltered; "3 / 41" when a filter cuts the total.
std::string historyCountText(std::size_t shown, std::int64_t total, bool filtered);

}  // namespace marn::ui::main
