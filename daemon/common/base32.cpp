/*
 * Supplies the alphabet and length rule for Base32, leaving the bit packing to symbol_bits.
 */
#include "daemon/common/base32.h"

#include "daemon/common/symbol_bits.h"

namespace marn::base32 {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Must mirror kAlphabet: the digits follow the 26 letters, so '2' is 26 and '7' is 31.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return symbol_bits::pack<5>(bytes, kAlphabet); }

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Unpadded lengths are 0, 2, 4, 5 or 7 symbols modulo 8.
  switch (text.size() % 8) {
    // Three symbols hold 15 bits: one byte needs only two, two bytes need four.
    case 1:
    case 3:
    case 6: return std::nullopt;
    default: break;
  }
  return symbol_bits::unpack<5>(text, symbol_value);
}

}  // namespace marn::base32
