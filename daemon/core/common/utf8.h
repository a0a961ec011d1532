#pragma once
// Strict UTF-8 decoding for the checks that judge names and file contents byte by byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marn::utf8 {

// One decoded scalar value and the bytes it took; `length` 0 means the bytes at that
// position are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included). `truncated` tells a sequence that was valid so far but ran off the end.
struct Decoded {
  char32_t scalar = 0;
  std::size_t length = 0;
  bool truncated = false;
};

Decoded decode_at(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

// Valid, or valid up to one character cut short at the very end (a sample taken
// from the start of a longer file).
bool is_valid_prefix(std::string_view text);

}  // namespace marn::utf8
