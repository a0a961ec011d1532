/*
 * Supplies the symbols and length rule for base64url, leaving the bit packing to symbol_bits.
 */
#include "daemon/common/base64url.h"

#include "daemon/common/symbol_bits.h"

namespace marn::base64url {
namespace {
constexpr std::string_view kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Must mirror the order of kSymbols, or decode() would not undo encode(): 'a' is 26, '0' is 52.
// The standard alphabet's "+" and "/" are rejected with -1.
int url_symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return symbol_bits::pack<6>(bytes, kSymbols); }

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // One symbol carries 6 bits: never a whole byte on its own.
  if (text.size() % 4 == 1) return std::nullopt;
  return symbol_bits::unpack<6>(text, url_symbol_value);
}

}  // namespace marn::base64url
