#pragma once
// Hole punching: small datagrams from the QUIC endpoint's own socket towards another
// device's addresses, so that this side's address translator lets that device's dial in
// (Reach::punch).
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "daemon/async/task.h"
#include "daemon/common/addr_port.h"

namespace marn::reach {

class Reach;

inline constexpr int kPunchRounds = 50;
inline constexpr std::chrono::milliseconds kPunchGap{100};
// A zero byte and "MMP": the endpoint's side socket takes it, never the QUIC layer.
inline constexpr std::array<std::uint8_t, 4> kPunchDatagram{0x00, 0x4d, 0x4d, 0x50};

// A punch in a task of its own while the side waits for the other's dial: it stops when the
// wait ends, whichever way.
class Punching {
public:
  Punching(Reach& reach, std::vector<AddrPort> addresses);
  ~Punching();
  Punching(const Punching&) = delete;
  Punching& operator=(const Punching&) = delete;

private:
  async::TaskHandle task_;
};

}  // namespace marn::reach
