/*
 * Checks UTF-8 validation, decoding of single characters and the looser prefix check, which
 * accepts text cut inside its last character.
 */
#include "daemon/core/common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace marn {
namespace {

TEST(Utf8, RefusesMalformedSequences) {
  // Among these are overlong forms (C0 AF), a surrogate (ED A0 80), a value past U+10FFFF (F4 90
  // 80 80) and a stray continuation byte after a whole character.
  for (std::string_view bad : {"\x80", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80",
                               "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "a\xC3(",
                               "\xE2\x82\xAC\xA0"}) {
    EXPECT_FALSE(utf8::is_valid(bad)) << testing::PrintToString(bad);
    // More bytes could not repair any of these, so the prefix check refuses them as well.
    EXPECT_FALSE(utf8::is_valid_prefix(bad)) << testing::PrintToString(bad);
  }
}

TEST(Utf8, DecodesBoundaryScalars) {
  struct Case {
    std::string_view bytes;
    char32_t scalar;
  };
  // These are the values at the edges of each encoded length and on both sides of the surrogates.
  for (auto c : {Case{"\x7F", 0x7F}, Case{"\xC2\x80", 0x80}, Case{"\xDF\xBF", 0x7FF},
                 Case{"\xE0\xA0\x80", 0x800}, Case{"\xED\x9F\xBF", 0xD7FF},
                 Case{"\xEE\x80\x80", 0xE000}, Case{"\xF0\x90\x80\x80", 0x10000},
                 Case{"\xF4\x8F\xBF\xBF", 0x10FFFF}}) {
    auto d = utf8::decode_at(c.bytes, 0);
    EXPECT_EQ(d.length, c.bytes.size());
    EXPECT_EQ(d.scalar, c.scalar);
  }
}

TEST(Utf8, PrefixMayEndInsideOneCharacter) {
  std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80";
  // Cuts at 4, 7, 8 and 9 fall inside a character; the others fall between characters.
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    EXPECT_TRUE(utf8::is_valid_prefix(text.substr(0, cut))) << cut;
  }
  EXPECT_FALSE(utf8::is_valid(text.substr(0, text.size() - 1)));
  // Only the very end may be cut: a cut character followed by more text is broken.
  EXPECT_FALSE(utf8::is_valid_prefix("\xF0\x9F" "abc"));
  EXPECT_TRUE(utf8::is_valid_prefix(""));
}

}  // namespace
}  // namespace marn
