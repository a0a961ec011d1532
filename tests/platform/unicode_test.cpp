#include "daemon/platform/unicode.h"

#include <gtest/gtest.h>

namespace marn::unicode {
namespace {

// The library opened on first use must give what ICU's C++ casing gave: the root locale's
// full mappings, final sigma, a replacement for what is not UTF-8, and results longer than
// the first guess at their size.
TEST(UnicodeLower, RootLocaleCasing) {
  std::string dotted_capitals, dotted_smalls;
  for (int i = 0; i < 100; ++i) {
    dotted_capitals += "\u0130";
    dotted_smalls += "i\u0307";
  }
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"Latin with accents", "ÀÉÎ Ünïcode", "àéî ünïcode"},
      {"no Turkish dotless i in the root locale", "I\u0130", "ii\u0307"},
      {"final sigma", "ΟΔΟΣ ΣΑΣ", "οδος σας"},
      {"Cyrillic and CJK", "ЖЁЛТЫЙ 漢字", "жёлтый 漢字"},
      {"outside the BMP", "\U00010400", "\U00010428"},
      {"ill-formed bytes", "A\xff\xc3", "a\uFFFD\uFFFD"},
      {"longer than the first guess", dotted_capitals, dotted_smalls},
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.in), c.out) << c.name;
}

TEST(UnicodeLetters, AlphabeticOrNumeric) {
  const struct {
    char32_t c;
    bool letter_or_digit;
  } cases[] = {
      {U'a', true}, {U'Z', true},  {U'7', true},  {U'é', true},       {U'漢', true}, {U'٣', true},  {U'½', true},
      {U'Ⅻ', true}, {U'-', false}, {U' ', false}, {U'\u00A0', false}, {U'😀', false}, {U'/', false}, {U'.', false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_letter_or_digit(c.c), c.letter_or_digit) << std::hex << unsigned(c.c);
}

}  // namespace
}  // namespace marn::unicode
