#include "app/kit/strings/safe_text.h"

#include <gtest/gtest.h>

#include "app/kit/strings/content.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::strings {
namespace {

TEST(SafeTextDisplay, CleansLineBreaksControlsAndInvisibleMarks) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"a\r\nb\rc\n", "a\nb\nc\n"},
      {"\r\r\n\n", "\n\n\n"},
      {"tab\there", "tab\there"},
      {std::string_view("nul\0bell\a.", 10), "nulbell."},
      {"esc\x1b[31mred\x7f", "esc[31mred"},
      {"\xc2\x85next\xc2\x9f", "next"},            // C1 controls
      {"abc\u202Eevil\u202C.txt", "abcevil.txt"},  // override
      {"zero\u200Bwidth\u200D\u200E\u200F\u061C", "zerowidth"},
      {"\u2066iso\u2069\u2060\uFEFF", "iso"},
      {"tag\U000E0041\U000E007F", "tag"},
      {"keep\u2028line\u2029para", "keep\u2028line\u2029para"},
      {"\u200B\u202E\x01", ""},
      {"", ""},
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText::display(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(SafeTextDisplay, CutsLongTextsByTenths) {
  EXPECT_EQ(SafeText::display(std::string(262'144, 'a')).size(), 262'144u);
  EXPECT_EQ(SafeText::display(std::string(262'145, 'a')).size(), 235'931u);
  EXPECT_EQ(SafeText::display(std::string(300'000, 'a')).size(), 243'000u);
  // Characters are never split: 100,000 three-byte characters lose whole tenths.
  std::string wide;
  for (int i = 0; i < 100'000; ++i) wide += "\u20AC";
  auto cut = SafeText::display(wide);
  EXPECT_EQ(cut.size(), 81'000u * 3);
  // A letter with combining marks is one character and goes as a whole.
  std::string marked;
  for (int i = 0; i < 60'000; ++i) marked += "e\u0301\u0301";  // five bytes, one character
  auto kept = SafeText::display(marked);
  EXPECT_EQ(kept.size(), 48'600u * 5);
  EXPECT_EQ(unicode::characterCount(kept), 48'600u);
}

TEST(SafeTextIsolated, CleansPutsOnOneLineAndIsolates) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"Anna", "\u2068Anna\u2069"},
      // The peer's own direction marks and isolates go: none can end ours early.
      {"Mallory \u202Efdp.exe", "\u2068Mallory fdp.exe\u2069"},
      {"a\u2069b\u2066c\u2068", "\u2068abc\u2069"},
      // A line or paragraph break would end the isolate with its line.
      {"two\r\nlines\u2028and\u2029more\tcells", "\u2068two lines and more cells\u2069"},
      {"<b>Boss</b>", "\u2068<b>Boss</b>\u2069"},
      {"", "\u2068\u2069"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText::isolated(c.in), c.out) << testing::PrintToString(c.in);
  // Isolating twice isolates once.
  EXPECT_EQ(SafeText::isolated(SafeText::isolated("Anna")), SafeText::isolated("Anna"));
}

TEST(SafeTextPreview, JoinsLinesAndTrims) {
  EXPECT_EQ(SafeText::preview("first \n\n second"), "first   second");
  EXPECT_EQ(SafeText::preview("  \t one\r\ntwo\u2028three\u2029\n  "), "one two three");
  EXPECT_EQ(SafeText::preview("\n\n"), "");
  EXPECT_EQ(SafeText::preview("a\u202Eb"), "ab");
  std::string exact(280, 'x');
  EXPECT_EQ(SafeText::preview(exact), exact);
  EXPECT_EQ(SafeText::preview(exact + "y"), exact + "\u2026");
  // 281 flags: each pair of regional indicators is one character.
  std::string flags;
  for (int i = 0; i < 281; ++i) flags += "\U0001F1E9\U0001F1EA";
  auto preview = SafeText::preview(flags);
  EXPECT_EQ(preview, flags.substr(0, 280 * 8) + "\u2026");
}

// Cases from Unicode's GraphemeBreakTest that the cuts of display and preview depend on.
TEST(SafeTextCharacters, FollowExtendedGraphemeClusters) {
  struct Case {
    std::string_view text;
    std::size_t characters;
  };
  const Case cases[] = {
      {"\r\n", 1},                                        // GB3
      {"\n\u0308", 2},                                    // GB4: nothing extends a control
      {"a\u0308", 1},                                     // GB9
      {"a\u200D", 1},                                     // GB9 (ZWJ extends)
      {"\u0903a", 2},                                     // a spacing mark only follows
      {"a\u0903", 1},                                     // GB9a
      {"\u0600a", 1},                                     // GB9b prepend
      {"\u1100\u1161\u11A8", 1},                          // GB6, GB7 Hangul L V T
      {"\uAC00\u11A8", 1},                                // GB7 LV T
      {"\U0001F1E6\U0001F1E8\U0001F1E6", 2},              // GB12/13: pairs of regional indicators
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467", 1},  // GB11 emoji ZWJ sequence
      {"\U0001F44D\U0001F3FD", 1},                        // emoji modifier extends
      {"a\u200D\U0001F469", 2},                           // GB11 needs a pictograph before the ZWJ
      {"\u2028a", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::characterCount(c.text), c.characters) << testing::PrintToString(c.text);
  }
}

TEST(SafeTextCanSend, NeedsSomethingVisibleWithinTheLimit) {
  EXPECT_FALSE(SafeText::canSend(""));
  EXPECT_FALSE(SafeText::canSend(" \t\r\n\u2028\u00A0\u3000\xc2\x85\v\f"));
  EXPECT_TRUE(SafeText::canSend("  word \n"));
  EXPECT_TRUE(SafeText::canSend(std::string(262'144, 'a')));
  EXPECT_FALSE(SafeText::canSend(std::string(262'145, 'a')));
  EXPECT_FALSE(SafeText::canSend(std::string(262'144, 'a') + " "));
  EXPECT_TRUE(SendContent::text("   ").isEmpty());
  EXPECT_FALSE(SendContent::text("hi").isEmpty());
  EXPECT_TRUE(SendContent::files({}).isEmpty());
  EXPECT_FALSE(SendContent::files({"/a"}).isEmpty());
  EXPECT_NE(SendContent::files({"/a", "/b"}), SendContent::files({"/b", "/a"}));
  EXPECT_NE(SendContent::text("a"), SendContent::files({"a"}));
}

TEST(SafeTextLink, AcceptsOneStandaloneWebLinkAsTyped) {
  for (std::string_view ok : {"https://example.com", "http://example.com/a?b=c#d", "  \n https://example.com/path \t\n",
                              "HTTPS://Example.com/", "http://[::1]:8080/x", "https://h/%20", "http://h:80"}) {
    auto link = SafeText::link(ok);
    ASSERT_TRUE(link) << ok;
    EXPECT_EQ(link->buffer(), unicode::trim(ok, unicode::isWhitespaceOrNewline)) << ok;
  }
}

TEST(SafeTextLink, RefusesEachFailingStep) {
  const std::string_view refused[] = {
      "",
      " \n ",
      "https://example.com/\u200B",  // changed by display
      "https://example.com/a\rb",
      "https://example.com/a b",  // whitespace inside
      "https://example.com/\u00A0x",
      "https://exa mple.com",
      "https://a.com https://b.com",
      "see https://example.com",
      "example.com",  // no scheme: not a URI
      "ftp://example.com",
      "mailto:a@example.com",
      "file:///etc/passwd",
      "http:///path",  // empty host
      "http:example.com",
      "http://user@example.com",
      "http://user:pw@example.com",
      "http://@h",
      "http://:@h",
      "https://example.com/%zz",  // a parser would re-encode it
      "https://b\u00FCcher.de",   // a parser would encode it
      "https://example.com/<x>",
      "javascript:alert(1)",
  };
  for (auto text : refused) EXPECT_FALSE(SafeText::link(text)) << testing::PrintToString(text);
  EXPECT_TRUE(SafeText::link("https://h/" + std::string(2048 - 10, 'a')));
  EXPECT_FALSE(SafeText::link("https://h/" + std::string(2048 - 9, 'a')));
}

TEST(SafeTextFileName, ReplacesSeparatorsLineBreaksAndControlsAndDropsFormatMarks) {
  struct Case {
    std::string_view device;
    std::string_view file;
  };
  const Case cases[] = {
      {"", "Text from the other computer.txt"},
      {"Ann's PC", "Text from Ann's PC.txt"},
      {"a/b:c\\d", "Text from a-b-c-d.txt"},
      {"two\r\nlines\u2028x", "Text from two-lines-x.txt"},
      {std::string_view("nul\0tab\t\x1f", 9), "Text from nul-tab--.txt"},
      {"%@ %lld", "Text from %@ %lld.txt"},
      {"a/\u0301b", "Text from a-b.txt"},         // a slash with a combining mark is still a slash
      {"a/\u200Db", "Text from a-b.txt"},         // so is one with a joiner
      {"\u0D4E/x", "Text from -x.txt"},           // a prepended letter does not hide it either
      {"\u0600/x", "Text from -x.txt"},           // a prepended format mark goes, the slash stays one
      {"x\u202Egpj", "Text from xgpj.txt"},       // no override turns the name around
      {"a\u2066b\u2069\u200Fc\uFEFF", "Text from abc.txt"},
      {"del\x7f c1\u009b", "Text from del- c1-.txt"},
      {"caf\u00e9 e\u0301", "Text from caf\u00e9 e\u0301.txt"},  // letters with their marks stay whole
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText::fileName(c.device), c.file) << testing::PrintToString(c.device);
}

}  // namespace
}  // namespace marn::kit::strings
