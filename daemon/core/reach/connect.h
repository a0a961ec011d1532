#pragma once
// Reaching a paired device across the internet: both devices meet through the pairing
// service with the secret kept since pairing and trade their addresses; then one dials all
// of the other's while the other punches towards the dialer's. A connection that opens
// becomes the device's held link. Each attempt tells its course as "connect_updated". The
// attempts are the reach's (Reach::connect_now, Reach::internet_look).
#include <chrono>
#include <cstddef>

namespace marn::reach {

// How long the meeting may take: an attempt the user asked for, and one of the queue's looks.
inline constexpr std::chrono::seconds kConnectNowWait{120};
inline constexpr std::chrono::seconds kLookWait{20};
// How long the punching side waits for the other's dial to arrive.
inline constexpr std::chrono::seconds kLinkWait{12};
// Devices one internet look reaches for.
inline constexpr std::size_t kMostLooked = 8;

}  // namespace marn::reach
