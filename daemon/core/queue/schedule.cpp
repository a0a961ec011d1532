/*
 * Works out waiting times for the queue; retry_delay takes its randomness as the argument `r`, so
 * equal inputs give equal delays.
 */
#include "daemon/core/queue/schedule.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "daemon/core/node/current_settings.h"
#include "daemon/core/queue/queue.h"

namespace marn::queue {

std::chrono::nanoseconds retry_delay(std::uint64_t step, std::span<const std::chrono::seconds> steps,
                                     std::chrono::nanoseconds cap, double r) {
  using Seconds = std::chrono::duration<double>;
  r = std::clamp(r, 0.0, 1.0);
  if (step < steps.size()) {
    // Capped before spreading, so a 100 s step under a 60 s cap gives 48 s at r = 0, and 72 s cut
    // to 60 s at r = 1.
    const std::chrono::nanoseconds base = std::min<std::chrono::nanoseconds>(steps[step], cap);
    const auto spread = std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(base) * (0.8 + 0.4 * r));
    return std::min(spread, cap);
  }
  // Also reached at step 0 when `steps` is empty.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(cap) * (0.9 + 0.1 * r));
}

std::chrono::seconds Queue::interval() const {
  if (auto fixed = state_.fixed_interval()) return *fixed;
  return std::chrono::seconds(store::check_interval_secs(settings_.snapshot().check_interval));
}

double random_spread() {
  const auto bytes = random_bytes<4>();
  std::uint32_t n = 0;
  std::memcpy(&n, bytes.data(), sizeof n);
  // Dividing by the largest value, not 2^32, lets the result reach exactly 1.
  return static_cast<double>(n) / std::numeric_limits<std::uint32_t>::max();
}

}  // namespace marn::queue
