/*
 * Reads UTF-8 by scalar and by user-perceived character with ICU's help, and sorts scalars into
 * the classes that cleaning and trimming use. scalarAt is the basic step: it moves forward even
 * over malformed bytes, so loops that add its length come to an end. Offsets are in bytes
 * throughout.
 */
#include "app/kit/strings/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace marn::kit::strings::unicode {
namespace {

// Making a break iterator loads rule data, so each thread keeps one. ICU's data is
// linked in; should it still be missing, every scalar counts as one character.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

}  // namespace

// `at` must be below text.size(). Four bytes are enough for the longest UTF-8 sequence.
Scalar scalarAt(std::string_view text, std::size_t at) {
  std::int32_t i = 0;
  UChar32 c = 0;
  auto rest = text.substr(at, 4);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(rest.data()), i, static_cast<std::int32_t>(rest.size()), c);
  // A bad sequence advances one byte only, so a valid scalar right after it is not swallowed; a
  // cut-off E2 82 reads as two replacement characters.
  if (c < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

void appendUtf8(std::string& out, char32_t scalar) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(scalar), error);
  if (error) {
    // Surrogates and values above U+10FFFF cannot be encoded; U+FFFD can, so this recursion ends
    // after one step.
    appendUtf8(out, 0xFFFD);
    return;
  }
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// The list starts with 0 and ends with the text's size, so n characters give n + 1 entries. An "e"
// with a combining acute, then "a", gives 0, 3, 4; empty text gives just 0.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  if (text.empty()) return boundaries;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> source(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
  auto* iterator = characterIterator();
  if (iterator && U_SUCCESS(status)) iterator->setText(source.get(), status);
  if (!iterator || U_FAILURE(status)) {
    for (std::size_t at = 0; at < text.size();) {
      at += scalarAt(text, at).length;
      boundaries.push_back(at);
    }
    return boundaries;
  }
  // The first call to next moves past offset 0, which is already in the list.
  for (auto at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
    boundaries.push_back(static_cast<std::size_t>(at));
  }
  // Leave no pointer into the caller's text behind.
  iterator->setText(icu::UnicodeString());
  return boundaries;
}

std::size_t characterCount(std::string_view text) { return characterBoundaries(text).size() - 1; }

bool isWhiteSpace(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

bool isNewline(char32_t scalar) {
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Tab and space separators without line breaks, unlike isWhiteSpace, which follows Unicode's
// White_Space property and includes them.
bool isWhitespace(char32_t scalar) {
  return scalar == 0x09 || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t scalar) {
  auto type = u_charType(static_cast<UChar32>(scalar));
  return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85 || type == U_SPACE_SEPARATOR ||
         type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isControl(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR; }

bool isFormat(char32_t scalar) {
  // The range is added because some of its code points are unassigned and so lack the format
  // category.
  return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR || (scalar >= 0xE0000 && scalar <= 0xE007F);
}

std::string_view trim(std::string_view text, bool (*inSet)(char32_t)) {
  // These starting values make a text wholly in the set come out empty. For " a b " the scan ends
  // with 1 and 4, giving "a b" as a view into the caller's text.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto scalar = scalarAt(text, at);
    if (!inSet(scalar.value)) {
      begin = std::min(begin, at);
      end = at + scalar.length;
    }
    at += scalar.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Scalar s = scalarAt(text, at);
    // Copies the original bytes, so malformed ones stay as they were instead of becoming U+FFFD.
    if (!isWhiteSpace(s.value)) out.append(text.substr(at, s.length));
    at += s.length;
  }
  return out;
}

}  // namespace marn::kit::strings::unicode
