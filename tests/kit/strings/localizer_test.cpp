/*
 * Puts small translation tables behind Localizer and checks what the L10n accessors then return.
 * An accessor asks the current bundle for its key, falls back to the built-in English text when
 * the key is absent, and fills in the arguments. The bundle is shared by the whole process, so the
 * fixture saves it before each test and restores it afterwards.
 */
#include "app/kit/strings/localizer.h"

#include <gtest/gtest.h>

#include <map>

#include "app/kit/strings/l10n.h"

namespace marn::kit::strings {
namespace {

class TableBundle final : public Bundle {
public:
  // The std::less<> comparator lets find take a string_view without building a std::string for
  // each lookup.
  explicit TableBundle(std::map<std::string, std::string, std::less<>> table) : table_(std::move(table)) {}
  std::string localizedString(std::string_view key, std::string_view absent) const override {
    auto found = table_.find(key);
    return found == table_.end() ? std::string(absent) : found->second;
  }

private:
  std::map<std::string, std::string, std::less<>> table_;
};

// Puts a table in place for one test and brings the application's bundle back after it.
class LocalizerTest : public testing::Test {
protected:
  void SetUp() override { saved_ = Localizer::bundle(); }
  void TearDown() override { Localizer::setBundle(saved_); }
  // Replaces the whole table, so keys from an earlier call in the same test are gone.
  void use(std::map<std::string, std::string, std::less<>> table) {
    Localizer::setBundle(std::make_shared<TableBundle>(std::move(table)));
  }

private:
  // Shared ownership keeps the application's bundle alive while a table stands in for it.
  std::shared_ptr<const Bundle> saved_;
};

TEST_F(LocalizerTest, AbsentKeysGiveTheEnglishText) {
  use({{"unrelated.key", "x"}});
  EXPECT_EQ(L10n::commonCancel(), "Cancel");
  EXPECT_EQ(L10n::errorWrite("a.txt", "Inbox"),
            "\"a.txt\" could not be saved in \"Inbox\". Check that you may write there.");
  EXPECT_EQ(L10n::transferItems(1), "1 item");
  // Just 1 takes the singular; 0 and -1 use the other form.
  for (std::int64_t n : {0, 2, -1}) EXPECT_EQ(L10n::transferItems(n), std::to_string(n) + " items");
  for (std::int64_t n : {0, 1, 5}) EXPECT_EQ(L10n::trayMore(n), "and " + std::to_string(n) + " more");
  EXPECT_EQ(L10n::receiveText(1, "3 MB"), "1 item, 3 MB");
  EXPECT_EQ(L10n::receiveText(4, "3 MB"), "4 items, 3 MB");
}

TEST_F(LocalizerTest, TableTextsWinEvenWhenEmptyOrEqualToTheKey) {
  // An empty text and a text equal to its key are real translations, so neither falls back to
  // English.
  use({{"common.cancel", ""}, {"common.done", "common.done"}, {"nav.devices", "\x01missing!"}});
  EXPECT_EQ(L10n::commonCancel(), "");
  EXPECT_EQ(L10n::commonDone(), "common.done");
  EXPECT_EQ(L10n::navDevices(), "\x01missing!");
  // Only the exact marker means absent.
  use({{"common.cancel", std::string(Localizer::missingMarker)}});
  EXPECT_EQ(L10n::commonCancel(), "Cancel");
}

TEST_F(LocalizerTest, TableCountTextServesEveryCount) {
  use({{"transfer.items", "%lld Dinge"}, {"tray.more", "+%lld"}});
  // A table holds one text per key, so it replaces both the singular and the plural: 1 gives "1
  // Dinge".
  for (std::int64_t n : {1, 0, 2}) EXPECT_EQ(L10n::transferItems(n), std::to_string(n) + " Dinge");
  EXPECT_EQ(L10n::trayMore(1), "+1");
}

TEST_F(LocalizerTest, TextsAreNeverScannedForPlaceholders) {
  use({{"common.copy", "%@ %lld %1$@"}});
  // An accessor without arguments returns its text as it stands, and the same goes for the English
  // fallback below.
  EXPECT_EQ(L10n::commonCopy(), "%@ %lld %1$@");
  EXPECT_EQ(Localizer::text("no.such", "50%"), "50%");
}

TEST_F(LocalizerTest, TranslationsMayReorderAndBreakPlaceholders) {
  use({{"error.write", "In \"%2$@\": \"%1$@\""}, {"mac.port.manualRule", "%3$@ %1$lld %@"}});
  EXPECT_EQ(L10n::errorWrite("a.txt", "Inbox"), "In \"Inbox\": \"a.txt\"");
  // Position 3 names no argument and leaves nothing, "%1$lld" writes the text "1" as it is, and
  // the plain "%@" still starts at the first argument. That gives " 1 1".
  EXPECT_EQ(L10n::macPortManualRule("1", "2"), " 1 1");
  EXPECT_EQ(L10n::attentionDeclined("100%@"), "100%@ declined.");
}

TEST_F(LocalizerTest, ReplacedBundleAppliesAtOnceAndCanBeRestored) {
  EXPECT_EQ(L10n::commonCancel(), "Cancel");
  auto saved = Localizer::bundle();
  use({{"common.cancel", "Abbrechen"}});
  EXPECT_EQ(L10n::commonCancel(), "Abbrechen");
  // Lookup goes by key, so quit.cancel stays English although it shares its English text with
  // common.cancel.
  EXPECT_EQ(L10n::quitCancel(), "Cancel");
  Localizer::setBundle(saved);
  EXPECT_EQ(L10n::commonCancel(), "Cancel");
}

TEST_F(LocalizerTest, OperationsMatchTheirAccessors) {
  use({});
  // The count is passed twice: once to choose the form and once as the argument that fills it.
  EXPECT_EQ(Localizer::plural("k.x", "%lld one", "%lld many", 1, {std::int64_t{1}}), "1 one");
  EXPECT_EQ(Localizer::plural("k.x", "%lld one", "%lld many", 3, {std::int64_t{3}}), "3 many");
  EXPECT_EQ(Localizer::format("attention.declined", "%@ declined.", {"Ann"}), L10n::attentionDeclined("Ann"));
}

}  // namespace
}  // namespace marn::kit::strings
