#pragma once
// The Unicode character data that only some requests need (lower-casing a name that is not
// ASCII, the letters and digits around a link), from ICU's common library opened on first use:
// loading and relocating it, with its data, cost every start more than the requests do.
#include <string>
#include <string_view>

namespace marn::unicode {

// `text` lower-cased by the root locale's rules; an ill-formed sequence becomes U+FFFD. ASCII
// letters only when the library cannot be opened.
std::string lower(std::string_view text);

// Whether `c` is alphabetic or has a numeric type; only ASCII letters and digits are when the
// library cannot be opened.
bool is_letter_or_digit(char32_t c);

}  // namespace marn::unicode
