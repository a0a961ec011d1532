#pragma once
// The largest datagram a connection sends, searched up to the transport's limit. ngtcp2
// probes only up to 1,452 bytes, so the search runs here, with the connection's own data
// packets: a larger size is tried on what is being sent and kept once data sent after the
// switch is acknowledged; a size under which acknowledgements stop is given up and, once data
// gets through again, the search halves the range it has left. Sizes are UDP payloads.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "daemon/quic/types.h"

namespace marn::quic {

// The largest UDP payload the kernel's route towards `remote` carries in one packet, or
// none when the route cannot be read. Looks the route up only; nothing is sent.
std::optional<std::size_t> route_payload_limit(const SocketAddress& remote);

class PathMtu {
public:
  using Nanos = std::uint64_t;

  // What every path carries: the size before and between searches, and after a black hole.
  static constexpr std::size_t kBase = 1200;
  // A search ends once a further step would change the size by less than this.
  static constexpr std::size_t kPrecision = 20;
  static constexpr Nanos kSecond = 1'000'000'000;
  static constexpr Nanos kResearchAfter = 600 * kSecond;
  static constexpr Nanos kBlackHoleWait = 60 * kSecond;

  std::size_t size() const { return phase_ == Phase::trying ? trying_ : confirmed_; }
  bool started() const { return phase_ != Phase::before; }

  // The handshake is confirmed: the first search starts, towards `upper`.
  void start(Nanos now, std::size_t upper);

  // A packet of `length` bytes is written, and before it `sent` bytes of stream data were.
  void packet_written(Nanos now, std::size_t length, std::uint64_t sent);

  // Looked at on every flush. `sent` counts stream bytes sent, `settled` those acknowledged
  // or given up with their stream; `stall` is how long a lack of acknowledgements with data
  // outstanding is borne before the size is blamed.
  void update(Nanos now, std::uint64_t sent, std::uint64_t settled, Nanos stall);

private:
  // recovering: a size just failed, and the confirmed one is back until data gets through.
  enum class Phase : std::uint8_t { before, trying, recovering, holding };

  void next_trial(Nanos now);

  Phase phase_ = Phase::before;
  std::size_t upper_ = kBase;
  std::size_t confirmed_ = kBase;  // known to get through
  std::size_t high_ = kBase;       // the largest size this search may still try
  std::size_t trying_ = 0;
  bool failed_in_search_ = false;
  // The sent count before the first packet larger than `confirmed_` of this trial.
  std::optional<std::uint64_t> mark_;
  Nanos marked_at_ = 0;
  Nanos next_search_ = 0;
  std::uint64_t last_settled_ = 0;
  Nanos progress_at_ = 0;
};

}  // namespace marn::quic
