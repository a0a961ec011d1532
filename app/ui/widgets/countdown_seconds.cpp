/*
 * Pure arithmetic on clock values and second counts, without state.
 */
#include "app/ui/widgets/countdown_seconds.h"

#include <algorithm>
#include <cmath>

namespace marn::ui::widgets {

std::int64_t secondsLeft(double until, double now) {
  // With 2.8 seconds left this gives 3, so 0 appears only once the deadline is reached.
  const double left = std::ceil(until - now);
  return left > 0 ? static_cast<std::int64_t>(left) : 0;
}

double countdownFraction(std::int64_t seconds, std::int64_t total) {
  // Keeps the divisor above zero.
  const std::int64_t whole = std::max<std::int64_t>(total, 1);
  const std::int64_t filled = std::clamp<std::int64_t>(seconds, 0, whole);
  return static_cast<double>(filled) / static_cast<double>(whole);
}

}  // namespace marn::ui::widgets
