/*
 * Sizes the next piece of a file under an optional speed limit.
 */
#include "daemon/core/sending/pacing.h"

#include <algorithm>

namespace marn::sending {

std::size_t paced_piece(std::optional<std::uint64_t> limit_bps, std::size_t rest) {
  if (!limit_bps || *limit_bps == 0) return rest;
  constexpr std::uint64_t kMinPacedPiece = 4096;
  // A limit of 20,000 gives 2,000, raised to 4,096; with 1,000 bytes left the piece is 1,000.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>({std::max(*limit_bps / 10, kMinPacedPiece), rest, kMaxPacedPiece}));
}

}  // namespace marn::sending
