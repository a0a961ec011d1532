#pragma once
// The arithmetic of the once-a-second countdowns: whole seconds left, rounded up and never
// below zero, and the share of the bar still filled.
#include <cstdint>

namespace marn::ui::widgets {

std::int64_t secondsLeft(double until, double now);
// A total of 0 or 1 counts as 1; more seconds than the total fill the bar.
double countdownFraction(std::int64_t seconds, std::int64_t total);

}  // namespace marn::ui::widgets
