#include "app/ui/sheets/receive_rules.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/sheets/receive_space.h"

namespace marn::ui {
namespace {

kit::protocol::TransferInfo files(std::int64_t entries, std::int64_t bytes) {
  kit::protocol::TransferInfo t;
  t.transferId = "t1";
  t.deviceName = "Anna";
  t.entryCount = entries;
  t.totalBytes = bytes;
  return t;
}

kit::protocol::TransferInfo textOffer(std::int64_t bytes) {
  kit::protocol::TransferInfo t = files(1, bytes);
  t.payload = "text";
  return t;
}

TEST(ReceiveRules, FiveNamesShowWholeAndASixthBecomesAMoreLine) {
  const std::vector<std::string> five{"a", "b", "c", "d", "e"};
  EXPECT_EQ(offerNames(five), (OfferNames{five, 0}));
  std::vector<std::string> six = five;
  six.push_back("f");
  EXPECT_EQ(offerNames(six), (OfferNames{five, 1}));
  EXPECT_EQ(offerNames({}), OfferNames{});
  // A file name that hides its real extension behind a right-to-left override.
  EXPECT_EQ(offerNames({"invoice\u202Efdp.exe"}).shown, (std::vector<std::string>{"invoicefdp.exe"}));
}

TEST(ReceiveRules, TitleAndDescription) {
  EXPECT_EQ(offerTitle(files(3, 2048)), "\"\u2068Anna\u2069\" wants to send you files");
  EXPECT_EQ(offerTitle(textOffer(12)), "\"\u2068Anna\u2069\" wants to send you text");
  for (std::int64_t entries : {0, 1}) {
    EXPECT_EQ(offerDescription(files(entries, 0)).rfind("1 item, ", 0), 0u) << entries;
  }
  EXPECT_EQ(offerDescription(files(3, 0)).rfind("3 items, ", 0), 0u);
  EXPECT_EQ(offerDescription(textOffer(12)).rfind("A text of ", 0), 0u);
}

TEST(ReceiveRules, FreeSpaceEqualToTheTotalFitsAndOneByteLessHoldsAcceptBack) {
  const std::int64_t total = 1'000'000;
  EXPECT_EQ(spaceShortfall(total, total), 0);
  EXPECT_TRUE(canAccept(files(1, total), spaceShortfall(total, total)));
  EXPECT_EQ(spaceShortfall(total, total - 1), 1);
  EXPECT_FALSE(canAccept(files(1, total), spaceShortfall(total, total - 1)));
  EXPECT_EQ(spaceShortfall(total, std::nullopt), 0) << "unknown space never blocks";
  EXPECT_TRUE(canAccept(textOffer(total), spaceShortfall(total, 0))) << "a text needs no folder";
}

TEST(ReceiveRules, AcceptanceSendsTheRuleOnlyWhenAskedAndNothingForAText) {
  EXPECT_EQ(acceptance(files(1, 1), "/home/a/In", "skip", true), (OfferAnswer{"/home/a/In", "skip"}));
  EXPECT_EQ(acceptance(files(1, 1), "/home/a/In", "skip", false), (OfferAnswer{"/home/a/In", std::nullopt}));
  EXPECT_EQ(acceptance(textOffer(1), "/home/a/In", "skip", true), OfferAnswer{});
}

TEST(ReceiveRules, OnlyKnownSettingsWithoutAFolderTakeTheAcceptedFolder) {
  kit::protocol::Settings none;
  kit::protocol::Settings set;
  set.downloadDir = "/home/a/Downloads";
  EXPECT_FALSE(takesDownloadFolder(std::nullopt)) << "settings not loaded yet";
  EXPECT_TRUE(takesDownloadFolder(none));
  EXPECT_FALSE(takesDownloadFolder(set));
  EXPECT_EQ(initialCollisionRule(std::nullopt), "rename");
  kit::protocol::Settings skip;
  skip.collisionRule = "skip";
  EXPECT_EQ(initialCollisionRule(skip), "skip");
}

TEST(ReceiveRules, AnswerTimeNeverGoesBelowZero) {
  kit::protocol::TransferInfo t = files(1, 1);
  EXPECT_EQ(answerTimeText(t, 100), std::nullopt);
  t.answerBy = 100 + 65.2;
  EXPECT_EQ(answerTimeText(t, 100), "Waits for an answer for 1:06");
  EXPECT_EQ(answerTimeText(t, 500), "Waits for an answer for 0:00");
}

TEST(ReceiveSpace, MeasuresAMissingFolderOnItsNearestExistingParent) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / "receive-space";
  fs::remove_all(root);
  fs::create_directories(root / "in");
  std::ofstream(root / "in" / "file") << "x";
  EXPECT_EQ(ReceiveSpace::existing((root / "in" / "new" / "deeper").string()), (root / "in").string());
  EXPECT_EQ(ReceiveSpace::existing((root / "in" / "file").string()), (root / "in" / "file").string());
  EXPECT_EQ(ReceiveSpace::existing("/no-such-top-folder-of-marn/a/b"), "/");
  EXPECT_EQ(ReceiveSpace::free(""), std::nullopt);
  const std::optional<std::int64_t> here = ReceiveSpace::free((root / "in").string());
  ASSERT_TRUE(here);
  EXPECT_GT(*here, 0);
  EXPECT_TRUE(ReceiveSpace::free((root / "in" / "new").string()));
  fs::remove_all(root);
}

}  // namespace
}  // namespace marn::ui
