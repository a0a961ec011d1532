#pragma once
// Clock: the daemon's only source of time. Code takes a Clock& so that tests drive time
// with ManualClock and a timeout of hours passes without sleeping.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace marn::async {

using MonoTime = std::chrono::steady_clock::time_point;  // never goes backwards
using WallTime = std::chrono::system_clock::time_point;

// Whole seconds since the Unix epoch; times before it count as 0.
inline std::uint64_t unix_seconds(WallTime t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

class Clock {
public:
  virtual ~Clock() = default;

  virtual MonoTime now() const = 0;
  virtual WallTime wall_now() const = 0;

  // Completes once now() >= deadline; MonoTime::max() never completes. Cancellable (the
  // loser of `||` ends at once).
  virtual boost::asio::awaitable<void> sleep_until(MonoTime deadline) = 0;

  // Saturates instead of overflowing; a zero or negative duration completes at once.
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration);
  MonoTime deadline_after(std::chrono::nanoseconds duration) const;
};

// steady_clock and system_clock; sleeps are steady timers on the awaiting coroutine's
// executor.
class SystemClock final : public Clock {
public:
  MonoTime now() const override;
  WallTime wall_now() const override;
  boost::asio::awaitable<void> sleep_until(MonoTime deadline) override;
};

// Time moves only through advance(). Sleepers whose deadline is reached wake in deadline
// order (each resumed on its own executor). Thread-safe.
class ManualClock final : public Clock {
public:
  // The monotonic time starts far enough from its epoch that `now() - minutes` is valid.
  explicit ManualClock(WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)));
  ~ManualClock() override;

  MonoTime now() const override;
  WallTime wall_now() const override;
  boost::asio::awaitable<void> sleep_until(MonoTime deadline) override;

  // Moves both clocks forward (negative durations are ignored).
  void advance(std::chrono::nanoseconds duration);
  // Sets the wall clock alone, as when the system time is changed.
  void set_wall(WallTime wall);
  // Sleeps currently parked; tests wait for a sleeper before advancing.
  std::size_t sleepers() const;

  struct State;  // opaque

private:
  std::shared_ptr<State> state_;
};

}  // namespace marn::async
