/*
 * Pins down the rounding and the limits of the two countdown helpers, the seconds left and the
 * filled fraction of the bar.
 */
#include "app/ui/widgets/countdown_seconds.h"

#include <gtest/gtest.h>

namespace marn::ui {
namespace {

// A started second counts as a full one: 2.2 seconds left show as 3, while exactly 3 stay 3.
TEST(CountdownSeconds, RoundsUpAndNeverGoesBelowZero) {
  const double until = 1000;
  struct Case {
    double now;
    std::int64_t shown;
  };
  for (const Case& c : {Case{until - 0.4, 1}, Case{until - 2.2, 3}, Case{until - 3, 3}, Case{until, 0},
                        Case{until + 0.5, 0}, Case{until + 90, 0}}) {
    EXPECT_EQ(widgets::secondsLeft(until, c.now), c.shown) << "at " << c.now - until;
  }
}

// A total of 0 is taken as 1, so 0 of 0 gives 0.0 rather than a division by zero, and 90 of 60
// stops at 1.0.
TEST(CountdownSeconds, BarCountsASmallTotalAsOneAndClampsTheSeconds) {
  struct Case {
    std::int64_t seconds, total;
    double fraction;
  };
  for (const Case& c : {Case{30, 60, 0.5}, Case{1, 0, 1.0}, Case{1, 1, 1.0}, Case{0, 0, 0.0}, Case{90, 60, 1.0},
                        Case{-3, 60, 0.0}}) {
    EXPECT_DOUBLE_EQ(widgets::countdownFraction(c.seconds, c.total), c.fraction) << c.seconds << " of " << c.total;
  }
}

}  // namespace
}  // namespace marn::ui
