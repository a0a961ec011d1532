#pragma once
// RFC 4648 Base32 without padding, strict on reading.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marn::base32 {

// Upper-case symbols "A".."Z", "2".."7"; no "=" padding.
std::string encode(std::span<const std::uint8_t> bytes);
// Accepts only upper-case symbols, a valid unpadded length and zero unused low bits.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace marn::base32
