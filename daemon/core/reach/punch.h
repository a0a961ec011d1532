#pragma once
// Hole punching: small datagrams from the QUIC endpoint's own socket towards another
// device's addresses, so that this side's address translator lets that device's dial in.
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"

namespace marn::reach {

inline constexpr int kPunchRounds = 50;
inline constexpr std::chrono::milliseconds kPunchGap{100};
// A zero byte and "MMP": the endpoint's side socket takes it, never the QUIC layer.
inline constexpr std::array<std::uint8_t, 4> kPunchDatagram{0x00, 0x4d, 0x4d, 0x50};

// kPunchRounds rounds of one datagram to each address in order, kPunchGap after each round
// (about 5 s in all). A send that fails is not retried. Meant to run as a task of its own,
// aborted once a link is held.
boost::asio::awaitable<void> punch(node::Node node, std::vector<AddrPort> addresses);

}  // namespace marn::reach
