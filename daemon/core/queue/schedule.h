#pragma once
// When a device is tried again: growing steps with a random spread, up to a cap.
#include <chrono>
#include <cstdint>
#include <span>

namespace marn::queue {

// Steps are spread by -20 % to +20 % (r 0 to 1) and never exceed `cap`; past the last step
// the delay lies between 90 % of the cap and the cap.
std::chrono::nanoseconds retry_delay(std::uint64_t step, std::span<const std::chrono::seconds> steps,
                                     std::chrono::nanoseconds cap, double r);

// A spread in [0, 1] from the system's random source.
double random_spread();

}  // namespace marn::queue
