#include "daemon/quic/loss_guard.h"

#include <algorithm>

namespace marn::quic {

namespace {

// The growth after each round without a full queue starts at this and doubles, as the
// congestion controller's own probing does.
constexpr std::uint64_t kFirstGrowth = 1500;

}  // namespace

void LossGuard::update(Nanos now, Nanos round_trip, const Written& written, std::uint64_t in_flight) {
  last_ = written;
  most_in_flight_ = std::max(most_in_flight_, in_flight);
  if (round_start_ == 0) {
    round_start_ = now;
    at_round_start_ = written;
    return;
  }
  if (now - round_start_ < round_trip || written.packets - at_round_start_.packets < kMinRoundPackets) return;
  end_round();
  round_start_ = now;
  at_round_start_ = written;
  most_in_flight_ = 0;
}

void LossGuard::end_round() {
  const std::uint64_t packets = last_.packets - at_round_start_.packets;
  const std::uint64_t bytes = last_.bytes - at_round_start_.bytes;
  const std::uint64_t fresh = last_.new_bytes - at_round_start_.new_bytes + packets * kPacketOverhead;
  // What the round sent beyond its new data and the packets' own overhead was sent again.
  const double lost = bytes > fresh ? static_cast<double>(bytes - fresh) / static_cast<double>(bytes) : 0.0;
  if (lost > kLossThreshold) {
    bound_ = std::max(kMinBound, most_in_flight_ - most_in_flight_ / kBackOffDivisor);
    growth_ = kFirstGrowth;
    return;
  }
  // Grows only while it holds the sender back; a bound far above what is in flight would let
  // a burst through unchecked when the sender speeds up again.
  if (bound_ == std::numeric_limits<std::uint64_t>::max() || most_in_flight_ < bound_ - bound_ / 8) return;
  bound_ += growth_;
  growth_ = std::min(growth_ * 2, bound_ / 4);
}

}  // namespace marn::quic
