#include "daemon/core/intake/throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace marn::intake {
namespace {

using namespace std::chrono_literals;

const Instant kThrottleStart = Instant{} + 1000h;

TEST(Throttle, NoLimitOrZeroNeverWaitsAndReservesNothing) {
  Throttle throttle(kThrottleStart);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(throttle.reserve(1 << 20, std::nullopt, kThrottleStart), 0ns);
    EXPECT_EQ(throttle.reserve(1 << 20, 0, kThrottleStart), 0ns);
  }
  // Still idle: the first limited chunk goes at once.
  EXPECT_EQ(throttle.reserve(100'000, 1'000'000, kThrottleStart), 0ns);
}

TEST(Throttle, ChunksAverageOutToTheLimitAfterTheIdleCredit) {
  Throttle throttle(kThrottleStart);
  Instant now = kThrottleStart + 1h;
  EXPECT_EQ(throttle.reserve(100'000, 1'000'000, now), 0ns);
  EXPECT_EQ(throttle.reserve(100'000, 1'000'000, now), 50ms);
  now += 50ms;
  for (int i = 0; i < 10; ++i) {
    auto wait = throttle.reserve(100'000, 1'000'000, now);
    EXPECT_EQ(wait, 100ms) << i;
    now += wait;
  }
}

TEST(Throttle, LimitChangesTakeEffectFromTheNextChunk) {
  Throttle throttle(kThrottleStart);
  Instant now = kThrottleStart + 1h;
  EXPECT_EQ(throttle.reserve(1000, 1000, now), 0ns);      // 1 s of cost, 50 ms credited
  EXPECT_EQ(throttle.reserve(1000, 10'000, now), 950ms);  // waits for the first chunk
  EXPECT_EQ(throttle.reserve(1000, 10'000, now), 1050ms);
}

TEST(Throttle, SendersTakingTurnsEachGetTheirOwnSlot) {
  // Every transfer of the node shares one throttle on the event loop: each sender reserves a
  // chunk, sleeps its wait and reserves the next, and the one that wakes first goes next.
  Throttle throttle(kThrottleStart);
  constexpr int kSenders = 4, kChunks = 500;
  const Instant start = kThrottleStart + 1h;
  std::vector<Instant> ready(kSenders, start);
  std::vector<std::chrono::nanoseconds> starts;
  for (int n = 0; n < kSenders * kChunks; ++n) {
    auto next = std::min_element(ready.begin(), ready.end());
    *next += throttle.reserve(1000, 1'000'000, *next);
    starts.push_back(*next - start);
  }
  std::sort(starts.begin(), starts.end());
  // Slots of 1 ms from 50 ms before the start, none shared.
  for (int k = 0; k < kSenders * kChunks; ++k) {
    EXPECT_EQ(starts[k], std::max(0ns, std::chrono::nanoseconds(k * 1ms - 50ms))) << k;
  }
}

TEST(Throttle, HugeCostsStopAtTheEndOfTime) {
  Throttle throttle(kThrottleStart);
  EXPECT_EQ(throttle.reserve(UINT64_MAX, 1, kThrottleStart), 0ns);
  EXPECT_EQ(throttle.reserve(1, 1, kThrottleStart), Instant::max() - kThrottleStart);
  // Near the beginning of time the idle credit is simply not given.
  Throttle early(Instant::min());
  EXPECT_EQ(early.reserve(1000, 1000, Instant::min()), 0ns);
  EXPECT_EQ(early.reserve(1, 1000, Instant::min()), 1s);
}

TEST(DurationFromSeconds, RoundsTheExactValueToNearestTiesToEven) {
  using throttle::duration_from_seconds;
  EXPECT_EQ(duration_from_seconds(0.1), 100ms);
  EXPECT_EQ(duration_from_seconds(1.0 / 1024), 976'562ns);    // exactly 976,562.5 ns
  EXPECT_EQ(duration_from_seconds(3.0 / 1024), 2'929'688ns);  // exactly 2,929,687.5 ns
  EXPECT_EQ(duration_from_seconds(0x1p-31), 0ns);             // 0.47 ns
  EXPECT_EQ(duration_from_seconds(0x1p-30), 1ns);             // 0.93 ns
  EXPECT_EQ(duration_from_seconds(0.0), 0ns);
  EXPECT_EQ(duration_from_seconds(262'144.0), 262'144s);
  EXPECT_EQ(duration_from_seconds(1e300), std::chrono::nanoseconds::max());
  EXPECT_EQ(duration_from_seconds(1.5), 1'500ms);
  EXPECT_EQ(duration_from_seconds(std::numeric_limits<double>::min()), 0ns);         // smallest normal
  EXPECT_EQ(duration_from_seconds(std::numeric_limits<double>::denorm_min()), 0ns);  // subnormal
  EXPECT_EQ(duration_from_seconds(std::numeric_limits<double>::quiet_NaN()), 0ns);
}

}  // namespace
}  // namespace marn::intake
