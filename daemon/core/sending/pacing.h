#pragma once
// How much of a file's data moves in one step when a speed limit applies: small enough that
// the throttle can keep the rate, large enough that the per-piece cost stays low.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace marn::sending {

inline constexpr std::size_t kMaxPacedPiece = 262'144;

// The next piece with `rest` bytes left: the rest without a limit, else a tenth of a
// second's worth kept between 4,096 and kMaxPacedPiece bytes.
std::size_t paced_piece(std::optional<std::uint64_t> limit_bps, std::size_t rest);

}  // namespace marn::sending
