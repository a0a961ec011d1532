/*
 * Converts bytes to unpadded base64url text and back, 6 bits to a symbol. Bits enter the buffer at
 * the low end, and the mask or the byte cast drops those already used, so the buffer is never
 * cleared.
 */
#include "daemon/core/common/base64url.h"

namespace marn::base64url {
namespace {
constexpr std::string_view kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 5) / 6);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out.push_back(kSymbols[(buffer >> (bits - 6)) & 63]);
      bits -= 6;
    }
  }
  // The byte 0xFF gives 63 ("_") and leaves two one bits; shifted up by 4 they make 48, so the
  // text is "_w".
  if (bits > 0) out.push_back(kSymbols[(buffer << (6 - bits)) & 63]);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // One symbol carries 6 bits: never a whole byte on its own.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = symbol_value(c);
    // "=" is outside the alphabet too, so padded text is refused.
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Non-zero spare bits would give the same bytes a second spelling: "_x" is refused where "_w"
  // decodes.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace marn::base64url
