#pragma once
// RFC 4648 base64url without padding, strict on reading.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marn::base64url {

// Symbols "A".."Z", "a".."z", "0".."9", "-", "_"; no "=" padding.
std::string encode(std::span<const std::uint8_t> bytes);
// Accepts only those symbols, a length that leaves no single symbol over, and zero unused
// low bits in the last symbol.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace marn::base64url
