#pragma once
// Comparison of secrets, proofs and hashes whose time tells nothing of where they differ.
#include <cstdint>
#include <span>

namespace marn {

// Unequal sizes compare unequal at once: sizes are not secret here.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace marn
