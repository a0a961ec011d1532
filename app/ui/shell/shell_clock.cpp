/*
 * Supplies the shell's two time sources, either from the operating system or from one given clock.
 */
#include "app/ui/shell/shell_clock.h"

#include <ctime>

#include "daemon/async/clock.h"

namespace marn::ui::shell {

ShellClock ShellClock::system() {
  return {[] {
            timespec now{};
            ::clock_gettime(CLOCK_BOOTTIME, &now);
            return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
          },
          [] { return std::chrono::system_clock::now(); }};
}

ShellClock ShellClock::over(const async::Clock& clock) {
  // Both functions capture the clock by reference, so it must outlive the ShellClock and its
  // copies.
  return {[&clock] { return std::chrono::nanoseconds(clock.now().time_since_epoch()); },
          [&clock] { return clock.wall_now(); }};
}

}  // namespace marn::ui::shell
