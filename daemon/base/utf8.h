#pragma once
// UTF-8 as the daemon judges and repairs it: one decoder for every check, and one lossy
// conversion for every place that must show bytes as text.
#include <cstddef>
#include <string>
#include <string_view>

namespace marn::utf8 {

// One step of decoding at a position. A valid step is one scalar value (overlong forms,
// surrogates and values past U+10FFFF are not). An invalid step spans the maximal subpart:
// the longest start of a well-formed sequence found there, or the one byte that starts
// none. `truncated` tells an invalid step that was well formed until the text ended.
struct Decoded {
  char32_t scalar = 0;
  std::size_t length = 0;  // at least 1 within the text
  bool valid = false;
  bool truncated = false;
};

Decoded decode_at(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

// The longest start of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_to(std::string_view text, std::size_t limit);

// Valid, or valid up to one character cut short at the very end (a sample taken from the
// start of a longer file).
bool is_valid_prefix(std::string_view text);

// The bytes as text: every maximal invalid subpart becomes one U+FFFD, so "a\xE2\x82b"
// reads "a\uFFFDb" and "\xC0\xAF" two replacements. Valid text comes back unchanged.
std::string replace_invalid(std::string_view bytes);

}  // namespace marn::utf8
