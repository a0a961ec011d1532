/*
 * Feeds hand-built transfer records to the functions that word an offer, weigh it against the free
 * space and build the answer to it, and compares what they return. No sheet and no service takes
 * part. In the space test two rules are chained: the shortfall from the first is the input of the
 * accept decision. The last test alone reads the real disk, in a folder of its own that it clears
 * before and after.
 */
#include "app/ui/sheets/receive_rules.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/sheets/receive_space.h"

namespace marn::ui {
namespace {

// Leaves payload and answerBy at their defaults: the answer-time test relies on a fresh record
// having no deadline.
kit::protocol::TransferInfo files(std::int64_t entries, std::int64_t bytes) {
  kit::protocol::TransferInfo t;
  t.transferId = "t1";
  t.deviceName = "Anna";
  t.entryCount = entries;
  t.totalBytes = bytes;
  return t;
}

// Differs from a one-entry file offer in the payload alone, so a different result can only come
// from that field.
kit::protocol::TransferInfo textOffer(std::int64_t bytes) {
  kit::protocol::TransferInfo t = files(1, bytes);
  t.payload = "text";
  return t;
}

TEST(ReceiveRules, FiveNamesShowWholeAndASixthBecomesAMoreLine) {
  const std::vector<std::string> five{"a", "b", "c", "d", "e"};
  // The second member counts the names left out: 0 for five names, 1 for six.
  EXPECT_EQ(sheets::offerNames(five), (sheets::OfferNames{five, 0}));
  std::vector<std::string> six = five;
  six.push_back("f");
  EXPECT_EQ(sheets::offerNames(six), (sheets::OfferNames{five, 1}));
  EXPECT_EQ(sheets::offerNames({}), sheets::OfferNames{});
  // A file name that hides its real extension behind a right-to-left override.
  EXPECT_EQ(sheets::offerNames({"invoice\u202Efdp.exe"}).shown, (std::vector<std::string>{"invoicefdp.exe"}));
}

TEST(ReceiveRules, TitleAndDescription) {
  EXPECT_EQ(sheets::offerTitle(files(3, 2048)), "\"\u2068Anna\u2069\" wants to send you files");
  EXPECT_EQ(sheets::offerTitle(textOffer(12)), "\"\u2068Anna\u2069\" wants to send you text");
  // An entry count of 0 is worded like 1, so the line never reads "0 items".
  for (std::int64_t entries : {0, 1}) {
    // rfind with position 0 matches only at the very start; the size after the comma is left
    // unchecked.
    EXPECT_EQ(sheets::offerDescription(files(entries, 0)).rfind("1 item, ", 0), 0u) << entries;
  }
  EXPECT_EQ(sheets::offerDescription(files(3, 0)).rfind("3 items, ", 0), 0u);
  EXPECT_EQ(sheets::offerDescription(textOffer(12)).rfind("A text of ", 0), 0u);
}

TEST(ReceiveRules, FreeSpaceEqualToTheTotalFitsAndOneByteLessHoldsAcceptBack) {
  const std::int64_t total = 1'000'000;
  EXPECT_EQ(sheets::spaceShortfall(total, total), 0);
  EXPECT_TRUE(sheets::canAccept(files(1, total), sheets::spaceShortfall(total, total)));
  // 1,000,000 bytes wanted and 999,999 free leave a shortfall of 1, which is enough to refuse.
  EXPECT_EQ(sheets::spaceShortfall(total, total - 1), 1);
  EXPECT_FALSE(sheets::canAccept(files(1, total), sheets::spaceShortfall(total, total - 1)));
  EXPECT_EQ(sheets::spaceShortfall(total, std::nullopt), 0) << "unknown space never blocks";
  EXPECT_TRUE(sheets::canAccept(textOffer(total), sheets::spaceShortfall(total, 0))) << "a text needs no folder";
}

TEST(ReceiveRules, AcceptanceSendsTheRuleOnlyWhenAskedAndNothingForAText) {
  EXPECT_EQ(sheets::acceptance(files(1, 1), "/home/a/In", "skip", true), (sheets::OfferAnswer{"/home/a/In", "skip"}));
  // Same rule as above with the last argument off: the folder still goes out, the rule does not.
  EXPECT_EQ(sheets::acceptance(files(1, 1), "/home/a/In", "skip", false), (sheets::OfferAnswer{"/home/a/In", std::nullopt}));
  EXPECT_EQ(sheets::acceptance(textOffer(1), "/home/a/In", "skip", true), sheets::OfferAnswer{});
}

TEST(ReceiveRules, OnlyKnownSettingsWithoutAFolderTakeTheAcceptedFolder) {
  kit::protocol::Settings none;
  kit::protocol::Settings set;
  set.downloadDir = "/home/a/Downloads";
  EXPECT_FALSE(sheets::takesDownloadFolder(std::nullopt)) << "settings not loaded yet";
  EXPECT_TRUE(sheets::takesDownloadFolder(none));
  EXPECT_FALSE(sheets::takesDownloadFolder(set));
  EXPECT_EQ(sheets::initialCollisionRule(std::nullopt), "rename");
  kit::protocol::Settings skip;
  skip.collisionRule = "skip";
  EXPECT_EQ(sheets::initialCollisionRule(skip), "skip");
}

TEST(ReceiveRules, AnswerTimeNeverGoesBelowZero) {
  kit::protocol::TransferInfo t = files(1, 1);
  EXPECT_EQ(sheets::answerTimeText(t, 100), std::nullopt);
  // The deadline is 165.2, so at 100 there are 65.2 seconds left. They round up to 66, shown as
  // 1:06; rounding down would give 1:05. At 500 the deadline is long past and the text stops at
  // 0:00.
  t.answerBy = 100 + 65.2;
  EXPECT_EQ(sheets::answerTimeText(t, 100), "Waits for an answer for 1:06");
  EXPECT_EQ(sheets::answerTimeText(t, 500), "Waits for an answer for 0:00");
}

TEST(ReceiveSpace, MeasuresAMissingFolderOnItsNearestExistingParent) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "receive-space";
  // Clears what an interrupted run may have left, since a leftover "new" folder would change the
  // answers below.
  fs::remove_all(root);
  fs::create_directories(root / "in");
  std::ofstream(root / "in" / "file") << "x";
  // Neither "new" nor "deeper" exists, so the search climbs two levels.
  EXPECT_EQ(sheets::ReceiveSpace::existing((root / "in" / "new" / "deeper").string()), (root / "in").string());
  EXPECT_EQ(sheets::ReceiveSpace::existing((root / "in" / "file").string()), (root / "in" / "file").string());
  EXPECT_EQ(sheets::ReceiveSpace::existing("/no-such-top-folder-of-marn/a/b"), "/");
  EXPECT_EQ(sheets::ReceiveSpace::free(""), std::nullopt);
  const std::optional<std::int64_t> here = sheets::ReceiveSpace::free((root / "in").string());
  ASSERT_TRUE(here);
  EXPECT_GT(*here, 0);
  EXPECT_TRUE(sheets::ReceiveSpace::free((root / "in" / "new").string()));
  fs::remove_all(root);
}

}  // namespace
}  // namespace marn::ui
