#pragma once
// The time the shell's daily work goes by. Its schedules count the time since boot, sleep
// included (CLOCK_BOOTTIME), so that a day spent half suspended is still a day; they are
// deadlines that the one-second tick looks at, not long timers that stop in suspend. Dates
// that outlive the run (the last announcement, the counted day) come from the wall clock.
#include <chrono>
#include <functional>
#include <optional>

namespace marn::async {
class Clock;
}

namespace marn::ui::shell {

struct ShellClock {
  std::function<std::chrono::nanoseconds()> sinceBoot;
  std::function<std::chrono::system_clock::time_point()> wall;

  static ShellClock system();
  // Both from one clock, as tests drive a manual one.
  static ShellClock over(const async::Clock& clock);
};

// A repeating deadline: due once `first` has passed after start(), and again `every` after
// the work it started has finished (finished()); none while that work runs.
class Deadline {
public:
  void start(std::chrono::nanoseconds now, std::chrono::nanoseconds first) { at_ = now + first; }
  void stop() { at_.reset(); }
  bool running() const { return at_.has_value(); }
  // True once when the deadline has passed; the next one is set by finished().
  bool take(std::chrono::nanoseconds now) {
    if (!at_ || now < *at_) return false;
    at_ = std::chrono::nanoseconds::max();
    return true;
  }
  void finished(std::chrono::nanoseconds now, std::chrono::nanoseconds every) {
    if (at_) at_ = now + every;
  }

private:
  std::optional<std::chrono::nanoseconds> at_;
};

}  // namespace marn::ui::shell
