#pragma once
// A bound on the data a connection keeps in flight once it loses more of its own packets than
// a path's random loss explains. BBR paces to the bandwidth it measures and leaves loss alone,
// so behind a shallow queue it kept that queue overflowing: a tenth of its packets and more
// were lost, and TCP beside it on the same path lost its share. Its second version does
// answer loss, but it read 2 % random loss as a full queue and shrank its window to a few
// dozen packets. This guard takes loss as a full queue only above kLossThreshold of what a
// round sent, then holds new data back at a share of what was in flight and lets the bound
// grow again as rounds pass without such loss.
#include <cstdint>
#include <limits>

namespace marn::quic {

class LossGuard {
public:
  using Nanos = std::uint64_t;

  // What the connection wrote so far: every packet's bytes, and the new stream data among them.
  struct Written {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::uint64_t new_bytes = 0;
  };

  // A round's own loss above this share is a full queue: random loss seldom comes near it.
  static constexpr double kLossThreshold = 0.05;
  // What a packet carries besides new stream data when nothing is sent again: its header,
  // packet number, the AEAD tag and the stream frame's own fields (measured: 44 bytes).
  static constexpr std::uint64_t kPacketOverhead = 44;
  // A round judges loss only over at least this many packets: 2 % random loss loses 10 of
  // them, give or take 3, far from the 25 of the threshold.
  static constexpr std::uint64_t kMinRoundPackets = 500;
  // After a lossy round, the bound is the most the round had in flight less this share.
  static constexpr std::uint64_t kBackOffDivisor = 5;
  static constexpr std::uint64_t kMinBound = 64 * 1024;

  // Looked at on every flush: `written` as it stands, the round trip, and the bytes in flight.
  void update(Nanos now, Nanos round_trip, const Written& written, std::uint64_t in_flight);

  // Whether new stream data may go out with `in_flight` bytes unacknowledged; what is sent
  // again, acknowledgements and the other frames always may.
  bool allows(std::uint64_t in_flight) const { return in_flight < bound_; }
  std::uint64_t bound() const { return bound_; }

private:
  void end_round();

  std::uint64_t bound_ = std::numeric_limits<std::uint64_t>::max();
  Nanos round_start_ = 0;
  Written at_round_start_;
  Written last_;
  std::uint64_t most_in_flight_ = 0;  // in this round
  std::uint64_t growth_ = 0;          // packets' worth the bound grows by after the next round
};

}  // namespace marn::quic
