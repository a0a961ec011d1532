#pragma once
// The history view's texts: the titles of the filter's choices and the entry count.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/kit/strings/history_filter.h"

namespace marn::ui {

inline constexpr std::array kPeriods{kit::HistoryFilter::Period::all, kit::HistoryFilter::Period::today,
                                     kit::HistoryFilter::Period::week, kit::HistoryFilter::Period::month};
inline constexpr std::array kStatuses{kit::HistoryFilter::Status::all, kit::HistoryFilter::Status::completed,
                                      kit::HistoryFilter::Status::failed, kit::HistoryFilter::Status::cancelled};
inline constexpr std::array kDirections{kit::HistoryFilter::Direction::all, kit::HistoryFilter::Direction::send,
                                        kit::HistoryFilter::Direction::receive};

std::string periodTitle(kit::HistoryFilter::Period period);
std::string statusTitle(kit::HistoryFilter::Status status);
std::string directionTitle(kit::HistoryFilter::Direction direction);
// Any text that is not one of the categories is titled as other files.
std::string categoryTitle(std::string_view category);

// "3" unfiltered; "3 / 41" when a filter cuts the total.
std::string historyCountText(std::size_t shown, std::int64_t total, bool filtered);

}  // namespace marn::ui
