#pragma once
// Spreads the bytes of all transfers in one direction over time so that together they stay
// within a bytes-per-second limit. Callers reserve each chunk and then sleep for the returned
// duration. The transfers run on the node's event loop, so it takes no lock.
#include <chrono>
#include <cstdint>
#include <optional>

namespace marn::intake {

// The same type as async::MonoTime and the rate limiters' instant.
using Instant = std::chrono::steady_clock::time_point;

class Throttle {
public:
  explicit Throttle(Instant created) : next_(created) {}
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // How long to wait before `bytes` may go at `limit_bps` (absent or 0: no limit). An idle
  // throttle grants up to 50 ms of credit at once.
  std::chrono::nanoseconds reserve(std::uint64_t bytes, std::optional<std::uint64_t> limit_bps, Instant now);

private:
  Instant next_;  // earliest start of the next reservation
};

namespace throttle {

inline constexpr std::chrono::milliseconds kIdleCredit{50};

// Seconds as a duration, rounded to the nearest nanosecond (ties to even) from the exact
// binary value; saturates at the largest duration.
std::chrono::nanoseconds duration_from_seconds(double seconds);

}  // namespace throttle
}  // namespace marn::intake
