#include "daemon/core/intake/throttle.h"

#include <cmath>
#include <limits>

namespace marn::intake {

namespace throttle {

std::chrono::nanoseconds duration_from_seconds(double seconds) {
  using std::chrono::nanoseconds;
  if (!(seconds > 0)) return nanoseconds::zero();
  constexpr auto kMax = std::numeric_limits<nanoseconds::rep>::max();
  if (seconds >= static_cast<double>(kMax) / 1e9) return nanoseconds::max();

  // seconds = mantissa * 2^exponent exactly, with a 53-bit integer mantissa.
  int exponent = 0;
  double fraction = std::frexp(seconds, &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  __extension__ using Wide = unsigned __int128;
  Wide exact = static_cast<Wide>(mantissa) * 1'000'000'000u;  // nanoseconds * 2^-exponent
  if (exponent >= 0) return nanoseconds(static_cast<nanoseconds::rep>(exact << exponent));
  int shift = -exponent;
  // Below half a nanosecond: the product has at most 83 bits.
  if (shift > 90) return nanoseconds::zero();
  Wide whole = exact >> shift;
  Wide rest = exact - (whole << shift);
  Wide half = static_cast<Wide>(1) << (shift - 1);
  if (rest > half || (rest == half && (whole & 1))) ++whole;
  return nanoseconds(static_cast<nanoseconds::rep>(whole));
}

}  // namespace throttle

std::chrono::nanoseconds Throttle::reserve(std::uint64_t bytes, std::optional<std::uint64_t> limit_bps, Instant now) {
  using std::chrono::nanoseconds;
  if (!limit_bps || *limit_bps == 0) return nanoseconds::zero();
  nanoseconds cost = throttle::duration_from_seconds(static_cast<double>(bytes) / static_cast<double>(*limit_bps));

  Instant floor = now.time_since_epoch() >= Instant::min().time_since_epoch() + throttle::kIdleCredit
                      ? now - throttle::kIdleCredit
                      : now;
  Instant start = std::max(next_, floor);
  // Chunks are small; a cost that would pass the end of time stops there.
  bool overflows = start.time_since_epoch().count() >= 0 && cost > Instant::max() - start;
  next_ = overflows ? Instant::max() : start + cost;
  return start > now ? start - now : nanoseconds::zero();
}

}  // namespace marn::intake
