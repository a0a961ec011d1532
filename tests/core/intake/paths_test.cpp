/*
 * Checks which relative paths and single names are accepted, in a default mode and a stricter
 * portable one, and how a numbered variant of a file name is built. A path is judged as a whole
 * first, by length and depth, and then name by name; the first rule broken is the one reported, so
 * the tests fix the order of the rules as well as the rules. Accepted paths come back as views
 * into the caller's string. The naming tests hold the result to 255 bytes where the stem can be
 * shortened enough.
 */
#include "daemon/core/intake/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/base/utf8.h"

namespace marn::intake {

// It stands in the namespace of PathError so that argument-dependent lookup finds it, also when
// GoogleTest prints the optional that refusal returns.
void PrintTo(PathError error, std::ostream* os) { *os << path_error_text(error); }

namespace {

using paths::alternative_name;
using paths::is_reserved_device_name;
using paths::validate_component;
using paths::validate_relative_path;

// Why a check refused, or nothing when it passed.
template <typename T>
std::optional<PathError> refusal(const Expected<T, PathError>& checked) {
  // Reducing a result to an optional drops its value type, so path and component checks can be
  // compared in the same way, with nullopt for a pass.
  if (checked) return std::nullopt;
  return checked.error();
}

std::string joined(std::size_t count, std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    // The separator goes before each name but the first, so no empty name arises at either end:
    // joined(3, "d") is "d/d/d".
    if (i) out += '/';
    out += name;
  }
  return out;
}

// One path with the refusal expected in each mode, where nullopt means it passes. The path is a
// std::string so that it can hold a zero byte.
struct PathCase {
  std::string path;
  std::optional<PathError> default_mode;
  std::optional<PathError> portable_mode;
};

// In this table portable mode only adds refusals; where the default mode refuses, both give the
// same reason. Device names are refused in both modes, but a trailing dot or space, a colon and
// characters such as "?" only in portable mode.
TEST(RelativePath, RefusesEveryListedCaseInBothModes) {
  // "C:" is absolute because a letter precedes the colon, while "1:" is an ordinary name until
  // portable mode objects to the colon. The partial name is reserved, in any ASCII case, as the
  // first name of a path, so "x/.ondrix-marn-partial" passes. Literals are split where a following
  // "b" would be read as part of a hexadecimal escape.
  const std::vector<PathCase> cases = {
      {"", PathError::empty, PathError::empty},
      {"/a", PathError::absolute, PathError::absolute},
      {"\\a", PathError::absolute, PathError::absolute},
      {"C:", PathError::absolute, PathError::absolute},
      {"c:x", PathError::absolute, PathError::absolute},
      {"Z:/a", PathError::absolute, PathError::absolute},
      {"1:", std::nullopt, PathError::not_portable},
      {"a/", PathError::empty_name, PathError::empty_name},
      {"a//b", PathError::empty_name, PathError::empty_name},
      {".", PathError::dot, PathError::dot},
      {"a/./b", PathError::dot, PathError::dot},
      {"..", PathError::dot_dot, PathError::dot_dot},
      {"a/../../etc", PathError::dot_dot, PathError::dot_dot},
      {"a/..", PathError::dot_dot, PathError::dot_dot},
      {"a\\b", PathError::separator, PathError::separator},
      {"a\\..\\..\\x", PathError::separator, PathError::separator},
      {std::string("a\0b", 3), PathError::separator, PathError::separator},
      {"a\tb", PathError::control, PathError::control},
      {"a\x7F", PathError::control, PathError::control},
      {"a\xC2\x85", PathError::control, PathError::control},  // U+0085
      {"a\xC2\x9F", PathError::control, PathError::control},  // U+009F
      {"a\xE2\x80\xA8"
       "b",
       PathError::control, PathError::control},  // U+2028
      {"a\xE2\x80\xA9"
       "b",
       PathError::control, PathError::control},  // U+2029
      {"a\xE2\x80\xAE"
       "b",
       PathError::direction_control, PathError::direction_control},                   // U+202E
      {"\xE2\x80\x8E", PathError::direction_control, PathError::direction_control},   // U+200E
      {"x\xE2\x81\xA9", PathError::direction_control, PathError::direction_control},  // U+2069
      {"con", PathError::reserved_device_name, PathError::reserved_device_name},
      {"docs/Con.txt", PathError::reserved_device_name, PathError::reserved_device_name},
      {"CON\x01", PathError::control, PathError::control},
      {"x/a:b", std::nullopt, PathError::not_portable},
      {"what?", std::nullopt, PathError::not_portable},
      {"a\"b", std::nullopt, PathError::not_portable},
      {"a|b*<>", std::nullopt, PathError::not_portable},
      {"a ", std::nullopt, PathError::trailing_dot_or_space},
      {"a..", std::nullopt, PathError::trailing_dot_or_space},
      {"...", std::nullopt, PathError::trailing_dot_or_space},
      {".ondrix-marn-partial/x", PathError::reserved_name, PathError::reserved_name},
      {".ONDRIX-MARN-PARTIAL", PathError::reserved_name, PathError::reserved_name},
      {".Ondrix-Marn-Partial/x/y", PathError::reserved_name, PathError::reserved_name},
      {"x/.ondrix-marn-partial", std::nullopt, std::nullopt},
      {"..a", std::nullopt, std::nullopt},
      {"a\xE2\x80\x8B"
       "b",
       std::nullopt, std::nullopt},  // U+200B passes
      {"\xEF\xBB\xBF"
       "bom \xD8\x9C",
       std::nullopt, std::nullopt},  // U+FEFF, U+061C pass
      {"  leading space/.hidden/r\xC3\xA9sum\xC3\xA9.pdf", std::nullopt, std::nullopt},
      {" con", std::nullopt, std::nullopt},
      {"a/b\xFF", PathError::not_utf8, PathError::not_utf8},
      {"\xC0\xAF", PathError::not_utf8, PathError::not_utf8},  // an overlong "/"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(validate_relative_path(c.path, false)), c.default_mode) << "default mode: " << c.path;
    EXPECT_EQ(refusal(validate_relative_path(c.path, true)), c.portable_mode) << "portable mode: " << c.path;
  }
}

TEST(RelativePath, SplitsOnlyAtSlashIntoViewsOfTheInput) {
  // The result refers to this string instead of copying it, so the string has to outlive the
  // result and stay unchanged.
  std::string path = "photos/2024/a b.jpg";
  auto result = validate_relative_path(path, false);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(*result, (std::vector<std::string_view>{"photos", "2024", "a b.jpg"}));
  // "photos/" takes 7 bytes, so the second name must start at offset 7 of the original buffer; a
  // copy would have another address.
  EXPECT_EQ((*result)[1].data(), path.data() + 7);
}

TEST(RelativePath, LengthAndDepthLimitsAreInclusive) {
  // 4,096 bytes pass the length test; the names are checked only afterwards.
  std::string at_limit = joined(16, std::string(250, 'a')) + "/" + std::string(80, 'b');
  // 16 names of 250 bytes with 15 slashes make 4,015; one more slash and 80 bytes give 4,096.
  ASSERT_EQ(at_limit.size(), 4096u);
  EXPECT_TRUE(validate_relative_path(at_limit, false).ok());
  // The last name grows to 81 bytes, far below the limit for a name, so this refusal comes from
  // the total of 4,097.
  EXPECT_EQ(refusal(validate_relative_path(at_limit + "c", false)), PathError::too_long);

  EXPECT_EQ(refusal(validate_relative_path(std::string(255, 'n'), false)), std::nullopt);
  // The path is short here, so too_long stems from the single name of 256 bytes. Both limits
  // report the same error.
  EXPECT_EQ(refusal(validate_relative_path("a/" + std::string(256, 'n'), false)), PathError::too_long);
  // 256 bytes of a multi-byte character count as bytes, not characters.
  std::string e_acute;
  for (int i = 0; i < 128; ++i) e_acute += "\xC3\xA9";
  EXPECT_EQ(refusal(validate_component(e_acute, false)), PathError::too_long);

  EXPECT_EQ(validate_relative_path(joined(64, "d"), false)->size(), 64u);
  EXPECT_EQ(refusal(validate_relative_path(joined(65, "d"), false)), PathError::too_deep);
  // Depth is judged before any name: a traversal deep inside still reports depth.
  EXPECT_EQ(refusal(validate_relative_path(joined(64, "d") + "/..", false)), PathError::too_deep);
  // One "a" and 64 slashes make 65 names, 64 of them empty. Depth is counted over empty names too
  // and reported ahead of them.
  EXPECT_EQ(refusal(validate_relative_path("a" + std::string(64, '/'), false)), PathError::too_deep);
}

// The order for one name is length, then its characters from left to right, then device names,
// then a trailing dot or space.
TEST(Component, ChecksRunInOrder) {
  EXPECT_EQ(refusal(validate_component("a:b", false)), std::nullopt);
  EXPECT_EQ(refusal(validate_component("a:b", true)), PathError::not_portable);
  EXPECT_EQ(refusal(validate_component("", true)), PathError::empty_name);
  // A 256-byte name full of refused characters reports its length first.
  EXPECT_EQ(refusal(validate_component(std::string(256, '\\'), false)), PathError::too_long);
  // The first refused character decides.
  EXPECT_EQ(refusal(validate_component("a\x01/b", false)), PathError::control);
  // The colon comes first and portable mode refuses it. In default mode the colon would pass and
  // the control character would be the one reported.
  EXPECT_EQ(refusal(validate_component("a:\x01", true)), PathError::not_portable);
  EXPECT_EQ(refusal(validate_component("a\xE2\x80\xAE\\", false)), PathError::direction_control);
  // Reserved device names are found before the trailing-space rule.
  EXPECT_EQ(refusal(validate_component("nul ", true)), PathError::reserved_device_name);
  EXPECT_EQ(refusal(validate_component("nul.", true)), PathError::reserved_device_name);
}

TEST(ReservedDeviceName, FollowsTheStemRules) {
  // The stem is the text before the first dot without trailing spaces, compared without regard to
  // ASCII case: "nul .txt" gives "nul". After COM and LPT the superscript digits one, two and
  // three count like the plain digits.
  for (std::string_view name : {"con", "Con.txt", "nul .txt", "COM1", "lpt\xC2\xB3.log", "CONOUT$", "conin$", "prn",
                                "AUX.tar.gz", "com9", "LPT\xC2\xB9", "Com\xC2\xB2"}) {
    EXPECT_TRUE(is_reserved_device_name(name)) << name;
  }
  // A leading space is part of the stem, and exactly one digit from 1 to 9 must follow COM or LPT,
  // so COM0 and COM10 pass as ordinary names. An acute accent and a full-width digit one are not
  // accepted as digits, and a device name after the dot does not matter.
  for (std::string_view name : {" con", "COM0", "COM10", "CONIN", "LPT", "COM", "console", "lpt\xC2\xB4", "CON$",
                                "x.con", "COM1x", "com\xEF\xBC\x91"}) {
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
  }
}

TEST(AlternativeName, InsertsTheNumberBeforeTheFirstDotAfterTheFirstCharacter) {
  EXPECT_EQ(alternative_name("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(alternative_name("archive.tar.gz", 3), "archive (3).tar.gz");
  // The dot in first place is skipped, and with no other dot the number goes to the end.
  EXPECT_EQ(alternative_name(".env", 2), ".env (2)");
  EXPECT_EQ(alternative_name(".x.y", 2), ".x (2).y");
  EXPECT_EQ(alternative_name("README", 12), "README (12)");
  // The largest 32-bit number still fits, and a final dot stays behind the number.
  EXPECT_EQ(alternative_name("a.", 4294967295u), "a (4294967295).");
}

TEST(AlternativeName, ShortensTheStemToFitWithoutCuttingACharacter) {
  std::string long_name = std::string(251, 's') + ".txt";
  std::string alt = alternative_name(long_name, 2);
  // The suffix " (2)" and the ending ".txt" take 4 bytes each, which leaves 255 - 8 = 247 for the
  // stem.
  EXPECT_EQ(alt, std::string(247, 's') + " (2).txt");
  EXPECT_EQ(alt.size(), 255u);

  // Characters of every width placed across the cut at 247 bytes.
  for (std::string_view ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    // Moving the start of the wide characters from 240 to 247 makes the cut fall at different
    // offsets within them, including exactly between two.
    for (std::size_t pad = 240; pad <= 247; ++pad) {
      std::string stem(pad, 'a');
      while (stem.size() < 251) stem += ch;
      std::string result = alternative_name(stem + ".txt", 2);
      ASSERT_TRUE(result.ends_with(" (2).txt")) << result;
      EXPECT_LE(result.size(), 255u);
      // Dropping a split character loses at most its width less one byte. With four-byte
      // characters from 240 on, the second would span 244 to 247 and is cut, so the stem ends at
      // 244 and the result has 252 bytes.
      EXPECT_GE(result.size(), 255u - (ch.size() - 1));
      EXPECT_TRUE(utf8::is_valid(result)) << "width " << ch.size() << " pad " << pad;
    }
  }
}

TEST(AlternativeName, NeverShortensTheRest) {
  std::string rest = "." + std::string(252, 'x');
  std::string alt = alternative_name("stem" + rest, 2);
  // The rest alone has 253 bytes, so the stem shrinks to nothing and the result is still 4 + 253 =
  // 257 bytes long. A name from this function is therefore not certain to fit in 255.
  EXPECT_EQ(alt, " (2)" + rest);
  EXPECT_EQ(alt.size(), 257u);
}

TEST(PathErrorText, MatchesTheFixedMessages) {
  EXPECT_EQ(path_error_text(PathError::empty), "empty path");
  EXPECT_EQ(path_error_text(PathError::dot), "the name \".\"");
  EXPECT_EQ(path_error_text(PathError::dot_dot), "the name \"..\"");
  EXPECT_EQ(path_error_text(PathError::reserved_name), "name reserved for Ondrix Marn");
  // The number itself is fixed, so an enumerator inserted ahead of this one would break the check.
  EXPECT_EQ(static_cast<int>(PathError::reserved_name), 13);
}

}  // namespace
}  // namespace marn::intake
