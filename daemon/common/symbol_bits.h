#pragma once
// Bytes as a stream of fixed-width symbols and back: the bit packing that Base32 and base64url
// share. Each caller keeps its own alphabet and its own rules for lengths.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marn::symbol_bits {

// Most significant bits first; the last symbol is filled up with zero bits.
template <int Bits>
std::string pack(std::span<const std::uint8_t> bytes, std::string_view alphabet) {
  constexpr std::uint32_t mask = (1u << Bits) - 1;
  std::string out;
  out.reserve((bytes.size() * 8 + Bits - 1) / Bits);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= Bits) {
      out.push_back(alphabet[(buffer >> (bits - Bits)) & mask]);
      bits -= Bits;
    }
  }
  if (bits > 0) out.push_back(alphabet[(buffer << (Bits - bits)) & mask]);
  return out;
}

// `value` gives a symbol's value, or -1 outside the alphabet. Nothing for an unknown symbol or
// for unused low bits that are not zero.
template <int Bits, typename Value>
std::optional<std::vector<std::uint8_t>> unpack(std::string_view text, Value value) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * Bits / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << Bits) | static_cast<std::uint32_t>(v);
    bits += Bits;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace marn::symbol_bits
