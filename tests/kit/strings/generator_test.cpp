/*
 * Runs the catalogue generator as a separate process on small catalogues and checks its exit
 * status, its messages and the files it writes. Each run works in a sandbox directory that holds
 * both the input and the three outputs, so the sandbox must outlive any reading of them.
 */
#include <gtest/gtest.h>

#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::kit::strings {
namespace {

test::CommandResult generate(const test::Sandbox& box, std::string_view catalogue) {
  auto file = box.write("one.l10n", catalogue);
  return test::run_command({MARN_PYTHON, MARN_CATALOGUE_GENERATOR, "--maker-domain", "x.example", "--header",
                            (box / "l10n.h").string(), "--source", (box / "l10n.cpp").string(), "--table",
                            (box / "table.h").string(), file.string()});
}

TEST(CatalogueGenerator, AcceptsAConsistentCatalogue) {
  test::Sandbox box;
  // Covers the accepted forms together: a comment, a plain text, reordered positions, one/other
  // and every counts, and the maker domain. "%2$@ / %1$@" passes because positions have to cover
  // the arguments, not follow their order.
  auto result = generate(box,
                         "# a comment\n"
                         "some.label = \"Label\"\n"
                         "some.text(device) = \"%@ declined.\"\n"
                         "some.pair(file, folder) = \"%2$@ / %1$@\"\n"
                         "some.items(count: int, size) = one \"%1$lld item, %2$@\" "
                         "other \"%1$lld items, %2$@\"\n"
                         "some.more(count: int) = every \"and %lld more\"\n"
                         "some.site = \"@MAKER_DOMAIN@ is down\"\n");
  // Stops here on failure, since the outputs read below may not exist; the generator's own message
  // is shown instead.
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto header = test::Sandbox::read(box / "l10n.h");
  // The key's parts are joined in camel case, some.items becoming someItems. A label marked int
  // becomes std::int64_t and an unmarked one std::string_view.
  EXPECT_NE(header.find("static std::string someItems(std::int64_t count, std::string_view size);"), std::string::npos);
  EXPECT_NE(header.find("static std::string someLabel();"), std::string::npos);
  EXPECT_NE(test::Sandbox::read(box / "table.h").find("\"x.example is down\""), std::string::npos);
}

TEST(CatalogueGenerator, RefusesPlaceholdersThatDoNotFitTheAccessor) {
  struct Case {
    std::string_view line;
    std::string_view reason;
  };
  // Each reason is a fragment looked for in the error output, so rewording a message in the
  // generator means changing it here. In the last case some.key.x and some.keyX are different keys
  // that both yield someKeyX.
  const Case cases[] = {
      {"some.key(count: int) = \"%@ left\"", "is a text but count is an integer"},
      {"some.key(device) = \"%lld left\"", "is an integer but device is a text"},
      {"some.key(count: int) = one \"%lld\" other \"%@\"", "is a text but count is an integer"},
      {"some.key = \"50% off\"", "% that is not a placeholder"},
      {"some.key(device) = \"%d left\"", "% that is not a placeholder"},
      {"some.key(device) = \"no argument\"", "0 placeholders for 1 arguments"},
      {"some.key(file, folder) = \"%@ in %@\"", "need positional placeholders"},
      {"some.key(file, folder) = \"%1$@ in %1$@\"", "positions do not match"},
      {"some.key(device) = \"%1$@\"", "single argument takes a plain placeholder"},
      {"some.key(size) = every \"%@\"", "count takes an integer"},
      {"some.key(colour) = \"%@\"", "unknown argument label"},
      {"Some.key = \"x\"", "not a valid key"},
      {"some.key = \"x\"\nsome.key = \"y\"", "key listed twice"},
      {"some.key.x = \"x\"\nsome.keyX = \"y\"", "accessor name someKeyX taken twice"},
  };
  for (const auto& c : cases) {
    // A fresh sandbox per case keeps a header written by one case from failing the check on the
    // next.
    test::Sandbox box;
    auto result = generate(box, c.line);
    EXPECT_NE(result.exit_status, 0) << c.line;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.line << "\n" << result.err;
    // A refused catalogue must leave no header behind, so checking has to finish before that file
    // is written.
    EXPECT_FALSE(std::filesystem::exists(box / "l10n.h")) << c.line;
  }
}

}  // namespace
}  // namespace marn::kit::strings
