#include "daemon/platform/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "daemon/platform/late_library.h"

namespace marn::unicode {
namespace {

#define MARN_TEXT(x) #x
#define MARN_SYMBOL(x) MARN_TEXT(x)  // the versioned name ICU's headers rename `x` to

struct Icu {
  decltype(&::u_hasBinaryProperty) has_binary_property = nullptr;
  decltype(&::u_getIntPropertyValue) int_property_value = nullptr;
  decltype(&::u_strFromUTF8WithSub) from_utf8 = nullptr;
  decltype(&::u_strToUTF8WithSub) to_utf8 = nullptr;
  decltype(&::u_strToLower) to_lower = nullptr;
};

// Null when the library is missing: callers keep to ASCII then.
const Icu* icu() {
  const auto& loaded =
      late::table<Icu>("libicuuc.so." MARN_SYMBOL(U_ICU_VERSION_MAJOR_NUM), [](late::Library& library, Icu& f) {
        return library.bind(f.has_binary_property, MARN_SYMBOL(u_hasBinaryProperty)) &&
               library.bind(f.int_property_value, MARN_SYMBOL(u_getIntPropertyValue)) &&
               library.bind(f.from_utf8, MARN_SYMBOL(u_strFromUTF8WithSub)) &&
               library.bind(f.to_utf8, MARN_SYMBOL(u_strToUTF8WithSub)) &&
               library.bind(f.to_lower, MARN_SYMBOL(u_strToLower));
      });
  return loaded.error.empty() ? &loaded.functions : nullptr;
}

#undef MARN_SYMBOL
#undef MARN_TEXT

constexpr UChar32 kReplacement = 0xFFFD;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Runs an ICU conversion that reports the length it needs, sizing `out` to it: a second run
// only when the first guess was short.
template <class Char, class Convert>
bool convert(std::vector<Char>& out, Convert run) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = run(out.data(), static_cast<int32_t>(out.size()), &status);
    if (U_SUCCESS(status) && static_cast<std::size_t>(needed) <= out.size()) {
      out.resize(static_cast<std::size_t>(needed));
      return true;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) return false;
    out.resize(static_cast<std::size_t>(needed));
  }
  return false;
}

}  // namespace

std::string lower(std::string_view text) {
  const Icu* f = icu();
  if (!f) return lower_ascii(text);
  std::vector<UChar> utf16(text.size() + 1);
  const bool read = convert(utf16, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    f->from_utf8(dest, capacity, &length, text.data(), static_cast<int32_t>(text.size()), kReplacement, nullptr,
                 status);
    return length;
  });
  std::vector<UChar> lowered(utf16.size() + 16);
  // "" is the root locale; a null one would be the process's default.
  const bool cased = read && convert(lowered, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
    return f->to_lower(dest, capacity, utf16.data(), static_cast<int32_t>(utf16.size()), "", status);
  });
  std::vector<char> utf8(text.size() + 16);
  const bool written = cased && convert(utf8, [&](char* dest, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    f->to_utf8(dest, capacity, &length, lowered.data(), static_cast<int32_t>(lowered.size()), kReplacement, nullptr,
               status);
    return length;
  });
  return written ? std::string(utf8.begin(), utf8.end()) : lower_ascii(text);
}

bool is_letter_or_digit(char32_t c) {
  // ICU agrees on ASCII, which most texts hold: the library stays closed for them.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const Icu* f = icu();
  if (!f) return false;
  const auto scalar = static_cast<UChar32>(c);
  return f->has_binary_property(scalar, UCHAR_ALPHABETIC) ||
         f->int_property_value(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace marn::unicode
