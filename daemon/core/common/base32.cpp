/*
 * Converts bytes to unpadded upper-case Base32 and back. Both directions push bits in at the low
 * end of a buffer and take them out from the top, with bits counting those still pending.
 */
#include "daemon/core/common/base32.h"

namespace marn::base32 {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The byte 0xFF gives 31 ("7") and leaves three one bits; shifted up by 2 they make 28, so the
  // text is "74".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Unpadded lengths are 0, 2, 4, 5 or 7 symbols modulo 8.
  switch (text.size() % 8) {
    // These lengths would leave 5 to 7 spare bits, a whole symbol that encode never writes.
    case 1:
    case 3:
    case 6: return std::nullopt;
    default: break;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = symbol_value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Spare bits must be zero so that each byte string has one spelling: "74" decodes, "75" does
  // not.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace marn::base32
