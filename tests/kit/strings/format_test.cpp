#include "app/kit/strings/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace marn::kit::strings {
namespace {

std::string fill(std::string_view format, std::vector<FormatArgument> arguments) {
  return fillFormat(format, arguments);
}

TEST(Format, FillsPlainAndPositionalPlaceholders) {
  EXPECT_EQ(fill("\"%@\" is gone.", {"a.txt"}), "\"a.txt\" is gone.");
  EXPECT_EQ(fill("Running: %lld.", {std::int64_t{-12}}), "Running: -12.");
  EXPECT_EQ(fill("%1$lld item, %2$@", {std::int64_t{3}, "4 MB"}), "3 item, 4 MB");
  // A translation may reorder the arguments.
  EXPECT_EQ(fill("%2$@ / %1$@", {"file", "folder"}), "folder / file");
  EXPECT_EQ(fill("%lld", {std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808");
}

TEST(Format, ArgumentsAreNeverReadAsPlaceholders) {
  EXPECT_EQ(fill("%@ declined.", {"100% %@ %lld %n %s"}), "100% %@ %lld %n %s declined.");
  EXPECT_EQ(fill("%1$@ in %2$@", {"%2$@", "%1$@"}), "%2$@ in %1$@");
}

TEST(Format, HostileTranslationsRenderSafely) {
  struct Case {
    std::string_view format;
    std::string_view expected;
  };
  // Arguments: the text "Ann" and the count 7.
  const Case cases[] = {
      {"%@ %@ %@ %@", "Ann 7  "},                       // more placeholders than arguments
      {"%9$@|%0$@|%99999999999999999999$lld|", "|||"},  // positions naming nothing
      {"%lld and %@", "Ann and 7"},                     // kinds swapped: each written in its own form
      {"%2$@ %1$lld", "7 Ann"},
      {"%s %d %n %x %.*s %", "%s %d %n %x %.*s %"},  // not ours: left as typed
      {"100%% sure, %l", "100% sure, %l"},
      {"%1$", "%1$"},
      {"%12", "%12"},
      {"", ""},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill(c.format, {"Ann", std::int64_t{7}}), c.expected) << c.format;
  }
  EXPECT_EQ(fill("%@ and %lld", {}), " and ");
}

}  // namespace
}  // namespace marn::kit::strings
