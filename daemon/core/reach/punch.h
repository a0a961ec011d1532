#pragma once
// Hole punching: small datagrams from the QUIC endpoint's own socket towards another
// device's addresses, so that this side's address translator lets that device's dial in.
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/task.h"
#include "daemon/core/node/node.h"

namespace marn::reach {

inline constexpr int kPunchRounds = 50;
inline constexpr std::chrono::milliseconds kPunchGap{100};
// A zero byte and "MMP": the endpoint's side socket takes it, never the QUIC layer.
inline constexpr std::array<std::uint8_t, 4> kPunchDatagram{0x00, 0x4d, 0x4d, 0x50};

// kPunchRounds rounds of one datagram to each dialable address in order, kPunchGap after each
// round (about 5 s in all), on the node's clock. A send that fails is not retried.
boost::asio::awaitable<void> punch(node::Node node, std::vector<AddrPort> addresses);

// A punch in a task of its own while the side waits for the other's dial: it stops when the
// wait ends, whichever way.
class Punching {
public:
  Punching(const node::Node& node, std::vector<AddrPort> addresses);
  ~Punching();
  Punching(const Punching&) = delete;
  Punching& operator=(const Punching&) = delete;

private:
  async::TaskHandle task_;
};

}  // namespace marn::reach
