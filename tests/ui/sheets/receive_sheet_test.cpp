// The receive sheet over the simulated service: what it asks for an offer, the keys, the
// collision rule, the text offer, and the download folder it sets only where none is known.
#include <filesystem>

#include <QComboBox>
#include <QLabel>

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/receive_sheet.h"
#include "app/ui/sheets/sheet_host.h"
#include "tests/ui/sheets/sheet_fixture.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;
namespace fs = std::filesystem;


// Adds to the sheet fixture a trusted device, a scratch folder for what it sends, and helpers that
// simulate an offer and open the sheet for it.
class ReceiveSheetTest : public SheetTest {
protected:
  // The base SetUp has to run first: it starts the world whose device list is read here. The "in"
  // folder is only named, not created, so a test can tell whether accepting made it.
  void SetUp() override {
    SheetTest::SetUp();
    folder_ = fs::path(::testing::TempDir()) / "receive-sheet";
    fs::remove_all(folder_);
    device_ = world_.model().devices.get().front();
    // Files go to the device's own folder, so that no test writes into the user's Downloads.
    world_.run(world_.model().setReceiveFolder((folder_ / "in").string(), device_));
  }
  // The base TearDown deletes the sheet and settles the world before the folder goes, so nothing
  // still running finds it missing.
  void TearDown() override {
    SheetTest::TearDown();
    fs::remove_all(folder_);
  }
  // Returns the newest offer by reference to the model's own entry. Use it at once or copy it,
  // because answering the offer changes that list.
  const kit::protocol::Offer& offer(std::vector<std::string> names, std::int64_t bytes) {
    world_.service().simulateOffer(device_.deviceId, std::move(names), bytes);
    world_.settle();
    return world_.model().offers.get().back();
  }
  void open(const kit::protocol::Offer& o) {
    show(sheets::makeReceiveSheet(world_.context(), o));
    // Throws away the calls logged so far, so that the next look holds only what the test's own
    // key or click caused.
    calls();
  }
  // Needs both: settings that are loaded, and a folder named in them.
  bool downloadDirSet() {
    const auto& s = world_.model().settings.get();
    return s && s->downloadDir;
  }

  fs::path folder_;
  kit::protocol::TrustedDevice device_;
};

TEST_F(ReceiveSheetTest, FiveNamesOrFiveAndAMoreLine) {
  open(offer({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, 10));
  EXPECT_EQ(sheet_->findChildren<QLabel*>("offerName").size(), 5);
  // With five names the line is not merely hidden, it does not exist.
  EXPECT_EQ(sheet_->findChild<QLabel*>("offerMore"), nullptr);
  // show() only overwrites the pointer, so the earlier sheet is deleted by hand before the next
  // one opens. The QPointer turns null by itself.
  delete sheet_.data();
  open(offer({"a", "b", "c", "d", "e", "f"}, 10));
  EXPECT_EQ(sheet_->findChildren<QLabel*>("offerName").size(), 5);
  ASSERT_NE(sheet_->findChild<QLabel*>("offerMore"), nullptr);
  EXPECT_EQ(sheet_->findChild<QLabel*>("offerMore")->text(), q(L10n::receiveMore(1)));
}

// Each item shows its transfer icon: a lone item of many entries is a folder, not a document.
TEST_F(ReceiveSheetTest, ALoneFolderShowsTheFolderIconAndAFileNot) {
  // The sheet is built from the offer handed to it, so an altered copy is enough and the model's
  // entry stays as it was. The image is taken out before the sheet and its label are deleted.
  const auto icon = [&](kit::protocol::Offer o) {
    open(o);
    const QImage image = sheet_->findChild<QLabel*>("offerIcon")->pixmap().toImage();
    delete sheet_.data();
    return image;
  };
  kit::protocol::Offer folder = offer({"Holiday 2026"}, 1000);
  folder.transfer.entryCount = 214;
  // Same name and size as the folder; only the entry count differs, 1 against 214, so the icon
  // must depend on it.
  kit::protocol::Offer file = folder;
  file.transfer.entryCount = 1;
  EXPECT_NE(icon(folder), icon(file));
}

TEST_F(ReceiveSheetTest, EscDeclinesAndReturnAcceptsOnlyWhileAcceptIsEnabled) {
  // More than any disk holds: the warning shows and Accept waits for another folder.
  open(offer({"huge.img"}, std::int64_t(1) << 62));
  auto* accept = find<QPushButton>(q(L10n::receiveAccept()));
  EXPECT_FALSE(accept->isEnabled());
  // isVisibleTo asks whether the label would show with the sheet, whatever the window system does
  // with the window itself.
  EXPECT_TRUE(sheet_->findChild<QLabel*>("noSpace")->isVisibleTo(sheet_));
  press(Qt::Key_Return);
  // Each calls() hands over only what is new, so this look covers Return alone and the next one
  // Escape alone.
  EXPECT_FALSE(called(calls(), "respond_offer:true"));
  press(Qt::Key_Escape);
  EXPECT_TRUE(called(calls(), "respond_offer:false"));
  EXPECT_TRUE(world_.model().offers.get().empty());

  delete sheet_.data();
  open(offer({"small.txt"}, 10));
  EXPECT_FALSE(sheet_->findChild<QLabel*>("noSpace")->isVisibleTo(sheet_));
  press(Qt::Key_Return);
  EXPECT_TRUE(called(calls(), "respond_offer:true"));
  EXPECT_TRUE(fs::is_directory(folder_ / "in")) << "the folder is made before the answer";
}

TEST_F(ReceiveSheetTest, TheCollisionRuleIsSentOnlyWithThePreferenceOn) {
  world_.model().preferences().setAskCollision(true);
  open(offer({"a.txt"}, 10));
  auto* rule = find<QComboBox>(q(L10n::settingsTransfersCollision()));
  ASSERT_NE(rule, nullptr);
  EXPECT_TRUE(rule->isVisibleTo(sheet_));
  rule->setCurrentIndex(1);
  // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
  // user, so the test emits it. Index 1 is the entry that is sent as "skip".
  Q_EMIT rule->activated(1);
  click(q(L10n::receiveAccept()));
  EXPECT_TRUE(called(calls(), "respond_offer:true:skip"));

  world_.model().preferences().setAskCollision(false);
  delete sheet_.data();
  open(offer({"b.txt"}, 10));
  // With the preference off the box is still found in the sheet, only hidden.
  EXPECT_FALSE(find<QComboBox>(q(L10n::settingsTransfersCollision()))->isVisibleTo(sheet_));
  click(q(L10n::receiveAccept()));
  // called() compares whole entries, so a call with a rule appended, such as the one above, would
  // not match here.
  EXPECT_TRUE(called(calls(), "respond_offer:true"));
}

TEST_F(ReceiveSheetTest, ATextOfferHasNoDestinationAndIgnoresTheFreeSpace) {
  world_.service().simulateTextOffer(device_.deviceId, "hello there");
  world_.settle();
  ASSERT_FALSE(world_.model().offers.get().empty());
  open(world_.model().offers.get().back());
  EXPECT_EQ(find<QPushButton>(q(L10n::commonChange())), nullptr);
  click(q(L10n::receiveAccept()));
  // Taken once and kept: a second calls() would come back without the entries the first one
  // returned.
  const std::vector<std::string> made = calls();
  EXPECT_TRUE(called(made, "respond_offer:true"));
  EXPECT_FALSE(called(made, "update_settings")) << "a text names no folder to keep";
  EXPECT_FALSE(fs::exists(folder_ / "in"));
}

TEST_F(ReceiveSheetTest, TheAcceptedFolderBecomesTheDownloadFolderOnlyWhereKnownSettingsNameNone) {
  // The test means something only if the simulated settings start without a folder.
  ASSERT_FALSE(downloadDirSet());
  // Settings not loaded (yet): the configured folder is unknown and must not be overwritten.
  const std::optional<kit::protocol::Settings> loaded = world_.model().settings.get();
  world_.model().settings.set(std::nullopt);
  open(offer({"a.txt"}, 10));
  click(q(L10n::receiveAccept()));
  EXPECT_FALSE(called(calls(), "update_settings"));

  // The same settings, now known and still without a folder, so this time accepting saves one.
  world_.model().settings.set(loaded);
  delete sheet_.data();
  open(offer({"b.txt"}, 10));
  click(q(L10n::receiveAccept()));
  EXPECT_TRUE(called(calls(), "update_settings"));
  ASSERT_TRUE(downloadDirSet());
  // What was saved is the device's own folder from SetUp, where the accepted file went.
  EXPECT_EQ(*world_.model().settings.get()->downloadDir, (folder_ / "in").string());

  delete sheet_.data();
  // The second round left a folder in the settings, so the third must not write them again.
  open(offer({"c.txt"}, 10));
  click(q(L10n::receiveAccept()));
  EXPECT_FALSE(called(calls(), "update_settings")) << "a folder already set stays";
}

}  // namespace
}  // namespace marn::ui::test

namespace marn::ui::test {
namespace {

// Here the host makes and swaps the sheets from the model's state; the fixture's own sheet pointer
// stays empty.
TEST_F(ReceiveSheetTest, TheReceiveSheetGivesWayToPairingAndComesBack) {
  sheets::SheetHost host(world_.context());
  host.start();
  // The id is kept as a string of its own, to compare after the offer's sheet has been away and
  // back.
  const std::string id = offer({"a.txt"}, 10).id();
  world_.settle();
  ASSERT_NE(host.sheet(), nullptr);
  EXPECT_EQ(host.sheet()->objectName(), "ReceiveSheet");

  world_.model().addDevice();
  world_.settle();
  ASSERT_NE(host.sheet(), nullptr);
  EXPECT_EQ(host.sheet()->objectName(), "PairingSheet");

  world_.model().closePairing();
  world_.settle();
  ASSERT_NE(host.sheet(), nullptr);
  EXPECT_EQ(host.sheet()->objectName(), "ReceiveSheet");
  // The name alone would also fit another offer's sheet; the id shows it is the same offer.
  EXPECT_EQ(host.shown().id, id);
}

}  // namespace
}  // namespace marn::ui::test
