#pragma once
// The Unicode measures that the text rules count in: scalars, extended grapheme clusters
// (characters) and the property sets used for trimming and splitting. Texts are UTF-8;
// bytes that are not valid UTF-8 read as U+FFFD, one per byte.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marn::kit::strings::unicode {

struct Scalar {
  char32_t value = 0;
  std::size_t length = 0;  // bytes taken
};

Scalar scalarAt(std::string_view text, std::size_t at);
void appendUtf8(std::string& out, char32_t scalar);

// Byte offsets of the character boundaries, from 0 to text.size(); one more than the
// number of characters.
std::vector<std::size_t> characterBoundaries(std::string_view text);
std::size_t characterCount(std::string_view text);

bool isWhiteSpace(char32_t scalar);           // the White_Space property
bool isNewline(char32_t scalar);              // U+000A to U+000D, U+0085, U+2028, U+2029
bool isWhitespace(char32_t scalar);           // general category Zs, and U+0009
bool isWhitespaceOrNewline(char32_t scalar);  // Zs, Zl, Zp, U+0009 to U+000D, U+0085
bool isControl(char32_t scalar);              // general category Cc
// General category Cf (direction marks, overrides and isolates, joiners, tags, the byte
// order mark) and the unassigned tag scalars beside them.
bool isFormat(char32_t scalar);

std::string_view trim(std::string_view text, bool (*inSet)(char32_t));
// The text with every White_Space scalar dropped, wherever it stands.
std::string withoutWhiteSpace(std::string_view text);

template <typename Test>
bool anyScalar(std::string_view text, Test test) {
  for (std::size_t at = 0; at < text.size();) {
    auto scalar = scalarAt(text, at);
    if (test(scalar.value)) return true;
    at += scalar.length;
  }
  return false;
}

}  // namespace marn::kit::strings::unicode
