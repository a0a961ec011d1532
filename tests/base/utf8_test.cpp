#include "daemon/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace marn {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, RefusesMalformedSequences) {
  for (std::string_view bad : {"\x80", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                               "\xF5\x80\x80\x80", "\xFF", "a\xC3(", "\xE2\x82\xAC\xA0"}) {
    EXPECT_FALSE(utf8::is_valid(bad)) << testing::PrintToString(bad);
    EXPECT_FALSE(utf8::is_valid_prefix(bad)) << testing::PrintToString(bad);
  }
  EXPECT_TRUE(
      utf8::is_valid("Gr\xC3\xBC\xC3\x9F"
                     "e \xE2\x9C\x93 \xF0\x9F\x98\x80 \x7F"));
  EXPECT_TRUE(utf8::is_valid(std::string("\0", 1)));
}

TEST(Utf8, DecodesBoundaryScalars) {
  struct Case {
    std::string_view bytes;
    char32_t scalar;
  };
  for (auto c : {Case{"\x7F", 0x7F}, Case{"\xC2\x80", 0x80}, Case{"\xDF\xBF", 0x7FF}, Case{"\xE0\xA0\x80", 0x800},
                 Case{"\xED\x9F\xBF", 0xD7FF}, Case{"\xEE\x80\x80", 0xE000}, Case{"\xF0\x90\x80\x80", 0x10000},
                 Case{"\xF4\x8F\xBF\xBF", 0x10FFFF}}) {
    auto d = utf8::decode_at(c.bytes, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.length, c.bytes.size());
    EXPECT_EQ(d.scalar, c.scalar);
  }
}

TEST(Utf8, PrefixMayEndInsideOneCharacter) {
  std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80";
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    EXPECT_TRUE(utf8::is_valid_prefix(text.substr(0, cut))) << cut;
  }
  EXPECT_FALSE(utf8::is_valid(text.substr(0, text.size() - 1)));
  // Only the very end may be cut: a cut character followed by more text is broken.
  EXPECT_FALSE(
      utf8::is_valid_prefix("\xF0\x9F"
                            "abc"));
  EXPECT_TRUE(utf8::is_valid_prefix(""));
}

// One U+FFFD for each maximal subpart: the longest start of a well-formed sequence, or a
// single byte that starts none.
TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"", ""},
      {"a\xE2\x82"
       "b",
       "a" + R + "b"},  // a three-byte start broken off
      {"\xF0\x9F\x98"
       "b",
       R + "b"},                                     // a four-byte start broken off
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},  // broken start, then a whole one
      {"\xC0\xAF", R + R},                           // overlong: C0 starts nothing
      {"\xE0\x80\xAF", R + R + R},                   // overlong three-byte form
      {"\xF0\x80\x80\xAF", R + R + R + R},           // overlong four-byte form
      {"\xED\xA0\x80", R + R + R},                   // a surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},              // the last scalar before them
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF, the largest
      {"\xF4\x90\x80\x80", R + R + R + R},           // past U+10FFFF
      {"\xF5\x80\x80\x80", R + R + R + R},           // no lead byte
      {"\x80\xBF", R + R},                           // lone continuation bytes
      {"\xFF\xFEok", R + R + "ok"},
      {"a\xC3", "a" + R},  // cut short at the end
      {"a\xE2\x82", "a" + R},
      {"a\xF0\x9F\x98", "a" + R},
      {"\xE2\x82\xAC\xA0", "\xE2\x82\xAC" + R},  // one continuation too many
  };
  for (const auto& c : cases) {
    const std::string out = utf8::replace_invalid(c.bytes);
    EXPECT_EQ(out, c.text) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(utf8::is_valid(out));
  }
}

}  // namespace
}  // namespace marn
