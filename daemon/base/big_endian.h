/*
 * Assembles integers from single bytes by shifts, most significant byte first, so neither the
 * host's byte order nor the alignment of `p` matters. Nothing checks bounds: `p` must have room
 * for the full width.
 */
#pragma once
// Unsigned integers in network byte order, read from and written to raw wire bytes.
#include <cstdint>

namespace marn {

// Bytes 0x12, 0x34 give 0x1200 | 0x34 = 0x1234.
constexpr std::uint16_t load_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

constexpr std::uint32_t load_be32(const std::uint8_t* p) {
  // Widened before the shift: a plain p[0] would be promoted to a signed int, too narrow for 0x80
  // << 24.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::uint64_t load_be64(const std::uint8_t* p) {
  return (std::uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

constexpr void store_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

constexpr void store_be32(std::uint8_t* p, std::uint32_t v) {
  store_be16(p, static_cast<std::uint16_t>(v >> 16));
  store_be16(p + 2, static_cast<std::uint16_t>(v));
}

constexpr void store_be64(std::uint8_t* p, std::uint64_t v) {
  store_be32(p, static_cast<std::uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<std::uint32_t>(v));
}

}  // namespace marn
