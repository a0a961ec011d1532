// The bound on data in flight after a sender's own loss: rounds are read from what was written,
// random loss of a lossy path leaves the sender alone, a full queue bounds it, and the bound
// grows back only while it holds the sender.
#include "daemon/quic/loss_guard.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace marn::quic {
namespace {

constexpr LossGuard::Nanos kRound = 50'000'000;  // 50 ms
constexpr std::uint64_t kPacket = 1452;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// Rounds of full packets, `lost` of every hundred sent again, with `in_flight` bytes out.
class Rounds {
public:
  // One round of `packets`; the guard's bound after it.
  std::uint64_t run(std::uint64_t packets, std::uint64_t lost_per_100, std::uint64_t in_flight) {
    const std::uint64_t again = packets * lost_per_100 / 100;
    written_.packets += packets;
    written_.bytes += packets * kPacket;
    written_.new_bytes += (packets - again) * (kPacket - LossGuard::kPacketOverhead);
    now_ += kRound;
    guard_.update(now_, kRound, written_, in_flight);
    return guard_.bound();
  }

private:
  LossGuard guard_;
  LossGuard::Written written_;
  LossGuard::Nanos now_ = 1;
};

TEST(LossGuard, BoundsTheSenderOnlyAfterItsOwnLoss) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> lost;  // per 100 packets, one entry a round of 1,000
    std::uint64_t bound;              // after the last round
  };
  const std::uint64_t in_flight = 4'000'000;
  const std::vector<Case> cases = {
      {"no loss", {0, 0, 0, 0}, kNone},
      {"2 % random loss, round after round", {2, 2, 2, 2, 2, 2}, kNone},
      {"4 %", {4, 4, 4}, kNone},
      {"a full queue: 10 % lost", {0, 10}, in_flight - in_flight / 5},
  };
  for (const Case& c : cases) {
    Rounds rounds;
    std::uint64_t bound = rounds.run(1000, 0, 0);  // the first call starts the first round
    for (std::uint64_t lost : c.lost) bound = rounds.run(1000, lost, in_flight);
    EXPECT_EQ(bound, c.bound) << c.what;
  }
}

TEST(LossGuard, ARoundTooSmallToJudgeWaitsForMorePackets) {
  Rounds rounds;
  rounds.run(100, 0, 0);
  // 40 of 100 sent again, but a round of 100 packets judges nothing yet ...
  EXPECT_EQ(rounds.run(100, 40, 1'000'000), kNone);
  // ... until the round holds enough: 440 of 600 (73 %).
  EXPECT_EQ(rounds.run(500, 80, 1'000'000), 800'000u);
}

TEST(LossGuard, TheBoundGrowsBackWhileItHoldsTheSender) {
  Rounds rounds;
  rounds.run(1000, 0, 0);
  const std::uint64_t first = rounds.run(1000, 20, 2'000'000);
  ASSERT_EQ(first, 1'600'000u);
  // Rounds in flight at the bound grow it, by more each time.
  const std::uint64_t once = rounds.run(1000, 0, first);
  const std::uint64_t twice = rounds.run(1000, 0, once);
  EXPECT_GT(once, first);
  EXPECT_GT(twice - once, once - first);
  // A round well below it leaves it as it is; another full queue cuts it again.
  EXPECT_EQ(rounds.run(1000, 0, first / 2), twice);
  EXPECT_EQ(rounds.run(1000, 30, twice), twice - twice / 5);
  // Never below the floor.
  EXPECT_EQ(rounds.run(1000, 30, 1000), LossGuard::kMinBound);
}

}  // namespace
}  // namespace marn::quic
