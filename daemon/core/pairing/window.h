#pragma once
// The pairing window: for a limited time this node answers one incoming pairing request
// (Pairing::open_pairing_window).
#include <cstdint>

namespace marn::pairing {

inline constexpr std::uint32_t kWindowDefaultSecs = 60;
inline constexpr std::uint32_t kWindowMinSecs = 10;
inline constexpr std::uint32_t kWindowMaxSecs = 600;

}  // namespace marn::pairing
