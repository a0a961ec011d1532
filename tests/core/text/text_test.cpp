/*
 * Pins down the pure text functions: cleaning, counting lines, finding links, telling a link from
 * a text, previews, hints and file names. Most tests run a table of inputs and name the current
 * one with SCOPED_TRACE. The functions build on each other, as content_of takes the result of
 * find_urls and a default name must pass safe_file_name unchanged. The last test covers TextStore,
 * which keeps a bounded number of texts in order of insertion.
 */
#include "daemon/core/text/text.h"

#include <string>

#include <gtest/gtest.h>

#include "daemon/core/text/kept.h"
#include "daemon/core/text/store.h"

namespace marn::text {
namespace {

using Urls = std::vector<std::string>;

TEST(TextFunctions, CleaningDropsOnlyControlCharacters) {
  struct Case {
    std::string in, out;
    std::uint32_t removed;
  };
  // Tab, line feed and carriage return stay. The third input needs its explicit length of 4, or
  // the string would end at its leading NUL. A two-byte control character such as U+0080 counts as
  // one removal, and an invalid byte is left alone and still counts as clean.
  const std::vector<Case> cases = {
      {"a\ab", "ab", 1},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r", 0},
      {std::string("\0x\x1f\x7f", 4), "x", 3},
      {"c1 \xC2\x80 \xC2\x9F end \xC2\xA0", "c1   end \xC2\xA0", 2},  // U+0080, U+009F out; U+00A0 stays
      {"bad \xFF byte", "bad \xFF byte", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Cleaned cleaned = clean(c.in);
    EXPECT_EQ(cleaned.text, c.out);
    EXPECT_EQ(cleaned.removed, c.removed);
    EXPECT_EQ(is_clean(c.in), c.removed == 0);
  }
}

// A newline ends a line and doesn't open another: "a\n" is one line and "\n\n" two, while the "b"
// after two newlines makes a third.
TEST(TextFunctions, LineCounts) {
  EXPECT_EQ(line_count(""), 0u);
  EXPECT_EQ(line_count("a"), 1u);
  EXPECT_EQ(line_count("a\n"), 1u);
  EXPECT_EQ(line_count("\n\nb"), 3u);
  EXPECT_EQ(line_count("\n\n"), 2u);
}

TEST(TextFunctions, FindsLinks) {
  struct Case {
    std::string text;
    Urls urls;
  };
  const std::vector<Case> cases = {
      {"see https://a.example/x).", {"https://a.example/x"}},
      {"xhttps://a.example no", {}},
      {"(http://b.example/p)", {"http://b.example/p"}},
      {"http:// alone", {}},
      {"HTTPS://C.example/Path", {"HTTPS://C.example/Path"}},
      {"https://d.example https://d.example, https://d.example", {"https://d.example"}},
      {"<http://e.example/a>\"x", {"http://e.example/a"}},
      {"\xC3\xA9http://f.example", {}},  // a letter outside ASCII counts too
      {"1http://g.example", {}},
      {"-http://h.example", {"http://h.example"}},
      {"http://i.example/?q=1!}]", {"http://i.example/?q=1"}},
      // The schemes take turns, one link hides the other's start, a long run of one.
      {"http://j.example https://k.example http://l.example", {"http://j.example", "https://k.example", "http://l.example"}},
      {"https://m.example/http://n.example http://o.example", {"https://m.example/http://n.example", "http://o.example"}},
      {"https://p.example " + std::string(200, 'x') + " HTTP://q.example", {"https://p.example", "HTTP://q.example"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_urls(c.text), c.urls);
  }
}

TEST(TextFunctions, LinkSearchIsBounded) {
  std::string many;
  // 25 different links are offered and the first 20 are kept, site0 to site19.
  for (int i = 0; i < 25; ++i) many += "https://site" + std::to_string(i) + ".example ";
  const Urls found = find_urls(many);
  ASSERT_EQ(found.size(), kMaxUrls);
  EXPECT_EQ(found.front(), "https://site0.example");
  EXPECT_EQ(found.back(), "https://site19.example");

  const std::string longest = "https://" + std::string(kMaxUrlBytes - 8, 'a');
  EXPECT_EQ(find_urls(longest + " x"), Urls{longest});
  EXPECT_EQ(find_urls(longest + "a x"), Urls{});
}

// The number of links alone doesn't decide: the words case has one link as well, but it isn't the
// whole text once white space is trimmed.
TEST(TextFunctions, TellsALinkFromAText) {
  const std::string one = " \n https://a.example/x \n";
  EXPECT_EQ(content_of(one, find_urls(one)), "link");
  const std::string two = "https://a.example https://b.example";
  EXPECT_EQ(content_of(two, find_urls(two)), "text");
  const std::string words = "look https://a.example";
  EXPECT_EQ(content_of(words, find_urls(words)), "text");
  EXPECT_EQ(content_of("plain", {}), "text");
}

TEST(TextFunctions, Preview) {
  const records::TextPreview bell = preview("a\ab");
  EXPECT_EQ(bell, (records::TextPreview{.bytes = 2,
                                        .characters = 2,
                                        .lines = 1,
                                        .content = "text",
                                        .urls = {},
                                        .limit_bytes = 262144,
                                        .too_large = false,
                                        .removed_control_characters = 1}));

  EXPECT_FALSE(preview(std::string(kMaxTextBytes, 'a')).too_large);
  EXPECT_TRUE(preview(std::string(kMaxTextBytes + 1, 'a')).too_large);
  // Counted after cleaning: control characters do not push a text over the limit.
  EXPECT_FALSE(preview(std::string(kMaxTextBytes, 'a') + "\x01").too_large);

  // Each accented letter has two bytes but is one character. 5 bytes, the newline and 17 for the
  // link make 23 bytes; the two letters save one each, which leaves 21 characters.
  const records::TextPreview unicode = preview("\xC3\xA9t\xC3\xA9\nhttps://x.example");
  EXPECT_EQ(unicode.bytes, 23u);
  EXPECT_EQ(unicode.characters, 21u);
  EXPECT_EQ(unicode.lines, 2u);
  EXPECT_EQ(unicode.urls, Urls{"https://x.example"});
}

TEST(TextFunctions, HintsAreOnlyTheTwoWords) {
  EXPECT_EQ(sanitize_hint(std::string("link")), "link");
  EXPECT_EQ(sanitize_hint(std::string("text")), "text");
  EXPECT_EQ(sanitize_hint(std::string("Link")), std::nullopt);
  EXPECT_EQ(sanitize_hint(std::string("url")), std::nullopt);
  EXPECT_EQ(sanitize_hint(std::nullopt), std::nullopt);
}

TEST(TextFunctions, SafeFileNames) {
  struct Case {
    std::string name;
    std::optional<std::string> safe;  // none: refused
  };
  // Characters that can't be in a file name on common systems become one underscore each, and
  // spaces and dots at the ends are trimmed. Refused are names with nothing left, names with the
  // direction override U+202E, which can make an ending look like another, and "con", a reserved
  // device name on Windows.
  const std::vector<Case> cases = {
      {"  re: a/b?.txt.  ", "re_ a_b_.txt"},
      {"a\tb\nc", "a_b_c"},
      {"x|y\\z*\"<>", "x_y_z____"},
      {"...", std::nullopt},
      {"", std::nullopt},
      {"abc\xE2\x80\xAE"
       "txt.exe",
       std::nullopt},
      {"con", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto safe = safe_file_name(c.name);
    if (c.safe) {
      ASSERT_TRUE(safe) << safe.error().message;
      EXPECT_EQ(*safe, *c.safe);
    } else {
      ASSERT_FALSE(safe);
      EXPECT_EQ(safe.error().code, ErrorCode::unsafe_path);
      EXPECT_TRUE(safe.error().message.starts_with("this is not a usable file name: ")) << safe.error().message;
    }
  }
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  auto direction = safe_file_name(
      "a\xE2\x80\xAE"
      "b");
  ASSERT_FALSE(direction);
  EXPECT_EQ(direction.error().message, "this is not a usable file name: text direction control character in a name");

  // Long names are cut by whole characters: the two bytes of an accented letter stay together.
  std::string long_name = "a";
  // 1 + 150 * 2 = 301 bytes. With a limit of 200, 99 accented letters fit and give 1 + 198 = 199;
  // the next one would be split at byte 200.
  for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";
  auto cut = safe_file_name(long_name);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 199u);
}

TEST(TextFunctions, DefaultNamesOfHostileDeviceNames) {
  struct Case {
    std::string device, name;
  };
  // A device name that is unusable as a whole, such as ".." or one with U+202E, is replaced by
  // "another device". The long name is cut before the ending is added: 10 + 186 + 4 = 200 bytes,
  // so ".txt" survives.
  const std::vector<Case> cases = {
      {"Laptop", "Text from Laptop.txt"},
      {"../../etc/passwd", "Text from .._.._etc_passwd.txt"},
      {"..", "Text from another device.txt"},
      {"a\x01\x02"
       "b",
       "Text from a__b.txt"},
      {"evil\xE2\x80\xAEtxt.exe", "Text from another device.txt"},
      {std::string(300, 'x'), "Text from " + std::string(186, 'x') + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string name = default_text_name(c.device);
    EXPECT_EQ(name, c.name);
    // The default name must already be in its final form, so that checking it again changes
    // nothing.
    auto safe = safe_file_name(name);
    ASSERT_TRUE(safe);
    EXPECT_EQ(*safe, name);
  }
}

TEST(TextStoreTest, KeepsTheNewest200AndReplacesInPlace) {
  TextStore store;
  // The loop includes 200, so 201 texts go in and the oldest, t0, has to leave.
  for (int i = 0; i <= 200; ++i) store.insert("t" + std::to_string(i), Kept{.text = std::to_string(i)});
  EXPECT_EQ(store.order().size(), kMaxKeptTexts);
  EXPECT_FALSE(store.contains("t0"));
  EXPECT_EQ(store.order().front(), "t1");

  // Inserting a known id replaces the text but keeps its place, so t1 remains the next to be
  // dropped and no other text is pushed out.
  store.insert("t1", Kept{.text = "again", .hint = "text", .auto_accepted = true});
  EXPECT_EQ(store.order().front(), "t1");
  EXPECT_EQ(store.find("t1")->text, "again");
  EXPECT_EQ(store.order().size(), kMaxKeptTexts);

  // The result follows the order of the store, not of the argument, and an id the store doesn't
  // have is ignored.
  store.retain({"t5", "t1", "unknown"});
  EXPECT_EQ(store.order(), (std::deque<std::string>{"t1", "t5"}));
  EXPECT_EQ(store.find("t2"), nullptr);
  EXPECT_EQ(store.find("t5")->text, "5");
}

}  // namespace
}  // namespace marn::text
