// The devices section's list: its sections, drops, the context menu with its questions, and
// verification asked for from the menu.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/device_actions.h"
#include "app/ui/main/device_detail.h"
#include "app/ui/main/device_list.h"
#include "app/ui/widgets/dropped_paths.h"
#include "tests/ui/devices/devices_fixture.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;

// What the list shows, one text per row: headers as "# title".
std::vector<std::string> listRows(const main::DeviceList& list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list.count(); ++i) {
    const QListWidgetItem* item = list.item(i);
    QString text = item->data(Qt::AccessibleTextRole).toString();
    if (text.isEmpty()) text = item->text();
    // A header is told by two signs together, no item flags and the demi-bold weight. The note for
    // an empty Nearby section has to come out without the mark, so it must not carry both.
    rows.push_back((item->flags() == Qt::NoItemFlags && item->font().weight() == QFont::DemiBold ? "# " : "") +
                   text.toStdString());
  }
  return rows;
}

// Sets the model by hand, without start(), so that it holds exactly two devices, one trusted and
// one with a changed identity, and a nearby computer that is the trusted one seen on the network.
// The first state checked is the one before a status has arrived.
TEST_F(DevicesTest, SectionsFollowTheStatusAndTheDevicesChangedIdentity) {
  kit::protocol::TrustedDevice desk = kit::simulated::FakeMarnService::device(1, "Desk", "linux", "connected", "10.0.0.2:1", "", false);
  kit::protocol::TrustedDevice moved = kit::simulated::FakeMarnService::device(2, "Moved", "macos", "identity_mismatch", "10.0.0.3:1",
                                                          std::nullopt, false);
  // The device id in the last field ties this entry to Desk. That is why it is not listed under
  // Nearby, where the same computer would stand a second time.
  kit::protocol::NearbyDevice pairedNearby{"aaaa", "Desk", {}, desk.deviceId};
  world.model().devices.set({desk, moved});
  world.model().nearby.set({pairedNearby});
  openView();
  const std::string thisComputer = "# " + L10n::devicesThisComputer();
  const std::string attention = "# " + L10n::devicesAttention();
  const std::string trusted = "# " + L10n::devicesTrusted();
  const std::string nearby = "# " + L10n::devicesNearby();
  const std::string changedRow = inSentence("Moved") + ", " + L10n::deviceIdentityChangedBadge();
  // No status yet: an empty name, and no Nearby section.
  EXPECT_EQ(listRows(*view->list()), (std::vector<std::string>{thisComputer, "", attention, changedRow, trusted, "Desk"}));
  EXPECT_EQ(view->list()->menuFor(moved.deviceId), nullptr) << "a changed device has no menu";
  ASSERT_NE(view->list()->menuFor(desk.deviceId), nullptr);

  // lanBrowse decides where it is set, and lanVisible counts only where it is not: false with true
  // hides the section, true with false shows it, and without a value the section follows
  // lanVisible.
  const struct {
    std::optional<bool> lanBrowse;
    bool lanVisible;
    bool nearbyShown;
  } cases[] = {{false, true, false}, {true, false, true}, {std::nullopt, true, true}, {std::nullopt, false, false}};
  for (const auto& c : cases) {
    kit::protocol::Status status;
    status.deviceName = "Here";
    status.lanBrowse = c.lanBrowse;
    status.lanVisible = c.lanVisible;
    world.model().status.set(status);
    world.settle();
    std::vector<std::string> expected{thisComputer, "Here", attention, changedRow, trusted, "Desk"};
    // The only nearby computer is paired already: the note alone.
    if (c.nearbyShown) expected.insert(expected.end(), {nearby, L10n::emptyNearby()});
    EXPECT_EQ(listRows(*view->list()), expected) << c.lanBrowse.value_or(-1) << c.lanVisible;
  }
  kit::protocol::Status browsing = *world.model().status.get();
  browsing.lanBrowse = true;
  world.model().status.set(browsing);
  world.model().nearby.set({pairedNearby, kit::protocol::NearbyDevice{"bbbb", "Guest Room", {}, std::nullopt}});
  world.settle();
  EXPECT_EQ(listRows(*view->list()).back(), "Guest Room");
  // Six rows for this computer, the attention section and the trusted section, then the Nearby
  // header and Guest Room, make 8. The paired entry adds none.
  EXPECT_EQ(listRows(*view->list()).size(), 8U) << "the note goes once a computer is listed";
  // Nearby rows are looked up by their id behind the prefix nearby:, paired devices by their bare
  // device id.
  QListWidgetItem* guest = view->list()->itemFor("nearby:bbbb");
  ASSERT_NE(guest, nullptr);
  EXPECT_FALSE(guest->flags() & Qt::ItemIsSelectable);

  // Selecting the changed device shows its detail.
  view->list()->setCurrentItem(view->list()->itemFor(moved.deviceId));
  world.settle();
  EXPECT_EQ(world.model().selectedDevice.get(), moved.deviceId);
  EXPECT_EQ(view->shownPane(), moved.deviceId);
}

// Covers the two empty panes: one while there is no device, another once there is one but none is
// selected. In between, a dropped file is refused and leaves no send request behind.
TEST_F(DevicesTest, EmptyStatesAndDropsWithoutDevices) {
  openView();
  EXPECT_EQ(view->shownPane(), "empty.devices");
  EXPECT_NE(findByName(view.get(), qs(L10n::toolbarAddDevice())), nullptr);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/home/ana/a.txt")});
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  // Sent to the viewport, which is where an item view receives its drag and drop events.
  QCoreApplication::sendEvent(view->list()->viewport(), &drop);
  EXPECT_FALSE(drop.isAccepted()) << "no paired device: refused";
  EXPECT_EQ(world.model().sendRequest.get(), std::nullopt);

  world.model().devices.set({kit::simulated::FakeMarnService::device(1, "Desk", "linux", std::nullopt, "10.0.0.2:1", {}, false)});
  world.settle();
  EXPECT_EQ(view->shownPane(), "empty.selection");
}

// Drops links alone, then links mixed with files. The first drop is refused, as droppedPaths finds
// no local file in it; from the second the two file paths come through in their order and the web
// link is left out.
TEST_F(DevicesTest, OnlyDroppedFilesAskWhomToSendThemTo) {
  world.start();
  openView();
  QMimeData links;
  links.setUrls({QUrl("https://example.org/a"), QUrl("ftp://host/b")});
  EXPECT_TRUE(widgets::droppedPaths(&links).empty());
  QDropEvent refused(QPointF(20, 20), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view->list()->viewport(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_EQ(world.model().sendRequest.get(), std::nullopt);

  QMimeData mixed;
  mixed.setUrls({QUrl::fromLocalFile("/home/ana/b.txt"), QUrl("https://example.org/a"),
                 QUrl::fromLocalFile("/home/ana/a folder")});
  // In a real drag Qt asks for acceptance on entering before it delivers a drop, so both events
  // are sent and both have to be accepted.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view->list()->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view->list()->viewport(), &drop);
  world.settle();
  EXPECT_TRUE(drop.isAccepted());
  const std::optional<kit::model::SendRequest>& request = world.model().sendRequest.get();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->origin, kit::model::SendRequest::Origin::devices);
  EXPECT_EQ(request->paths(), (std::vector<std::string>{"/home/ana/b.txt", "/home/ana/a folder"}));
}

TEST_F(DevicesTest, PairOnANearbyComputerStartsPairingWithIt) {
  world.start();
  world.service().simulateNearby({{"q4tzk2ma", "Living Room Mac", {"192.168.1.52:47470"}, std::nullopt}});
  openView();
  // The button's name joins the word for pairing with the computer's name, which tells it from the
  // same button on another row.
  auto* pair = findByName<QAbstractButton>(view->list(), qs(L10n::devicePair() + " " + inSentence("Living Room Mac")));
  ASSERT_NE(pair, nullptr);
  pair->click();
  world.settle();
  const std::vector<std::string> all = calls();
  EXPECT_NE(std::find(all.begin(), all.end(), "pair_with_nearby"), all.end());
  EXPECT_TRUE(world.model().pairing.get().has_value());
}

// Separators are written as a dash, so that a comparison of the texts also checks where the
// dividing line stands.
std::vector<std::string> menuTexts(QMenu* menu) {
  std::vector<std::string> texts;
  for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return texts;
}

QAction* menuAction(QMenu* menu, const std::string& text) {
  for (QAction* a : menu->actions()) {
    if (a->text().toStdString() == text) return a;
  }
  return nullptr;
}

// Compares a device with nothing waiting to one with two transfers. The first menu has 5 entries,
// counting the separator; the second has 6, with cancelling at index 4. Choosing it opens a
// question that names the device and the count.
TEST_F(DevicesTest, TheMenuOffersCancellingOnlyWhileTransfersWait) {
  world.start();
  openView();
  QMenu* idle = view->list()->menuFor(idOf("Office PC"));
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(menuTexts(idle), (std::vector<std::string>{L10n::sendChooseFiles(), L10n::sendChooseFolder(), "-",
                                                       L10n::deviceVerify(), L10n::deviceRemove()}));
  // The demo's laptop has two waiting transfers.
  QMenu* waiting = view->list()->menuFor(idOf("MacBook Air"));
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(menuTexts(waiting).size(), 6U);
  EXPECT_EQ(menuTexts(waiting)[4], L10n::deviceCancelWaiting());
  const QListWidgetItem* row = view->list()->itemFor(idOf("MacBook Air"));
  QWidget* badge = findByName(view->list()->itemWidget(const_cast<QListWidgetItem*>(row)), qs(L10n::deviceWaitingCount(2)));
  ASSERT_NE(badge, nullptr);

  menuAction(waiting, L10n::deviceCancelWaiting())->trigger();
  world.settle();
  QMessageBox* question = openAlert();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->text(), qs(L10n::deviceCancelWaitingTitle(inSentence("MacBook Air"))));
  EXPECT_EQ(question->informativeText(), qs(L10n::deviceCancelWaitingText(2)));
  // Checks the singular wording: 1 transfer will is exactly 15 characters long, so the rest of the
  // sentence is left open.
  EXPECT_EQ(L10n::deviceCancelWaitingText(1).substr(0, 15), "1 transfer will");
}

// Finds a button by its text rather than by its place, as the order of buttons in a message box
// depends on the platform. Returns null when there is no match.
QAbstractButton* buttonNamed(QMessageBox* box, const std::string& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == qs(text)) return b;
  }
  return nullptr;
}

// Opens the same question three times and counts the revoke calls. Cancel and then Esc leave the
// count at 0 and the device in the model; the confirming button brings it to 1 and removes both
// the device and its row.
TEST_F(DevicesTest, AQuestionActsOnlyOnItsFirstButton) {
  world.start();
  openView();
  const std::string office = idOf("Office PC");
  const auto revokes = [&] {
    const std::vector<std::string> all = calls();
    return std::count(all.begin(), all.end(), "revoke_device");
  };
  // Its second button, then Esc: nothing is removed.
  for (bool escape : {false, true}) {
    // Removing is the last entry of the menu, so last() picks it.
    view->list()->menuFor(office)->actions().last()->trigger();
    world.settle();
    QMessageBox* question = openAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), qs(L10n::deviceRemoveTitle(inSentence("Office PC"))));
    if (escape) {
      // reject() is what a dialog runs when Esc is pressed, so no key event is needed.
      question->reject();
    } else {
      buttonNamed(question, L10n::commonCancel())->click();
    }
    world.settle();
    EXPECT_EQ(revokes(), 0);
    EXPECT_TRUE(world.model().device(office).has_value());
  }
  view->list()->menuFor(office)->actions().last()->trigger();
  world.settle();
  QMessageBox* question = openAlert();
  ASSERT_NE(question, nullptr);
  QAbstractButton* remove = buttonNamed(question, L10n::deviceRemoveConfirm());
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(question->buttonRole(remove), QMessageBox::DestructiveRole);
  remove->click();
  world.settle();
  EXPECT_EQ(revokes(), 1);
  EXPECT_FALSE(world.model().device(office).has_value());
  EXPECT_EQ(view->list()->itemFor(office), nullptr);
}

// The request travels through DeviceActions::verify(), a value shared by the menu and the details:
// the menu sets it, and the detail on screen for that device opens its sheet and empties it. Two
// ways are covered, a detail that is already there and one that appears when the selection
// changes.
TEST_F(DevicesTest, VerifyReachesTheDetailOnScreenAtOnceAndAnotherWhenItAppears) {
  world.start();
  openView();
  const std::string office = idOf("Office PC");
  const std::string studio = idOf("Studio Linux");
  world.model().selectedDevice.set(office);
  world.settle();
  main::DeviceDetail* detail = dynamic_cast<main::DeviceDetail*>(view->pane());
  ASSERT_NE(detail, nullptr);
  ASSERT_EQ(detail->verifySheet(), nullptr);

  // The detail already on screen: no new detail comes, and the sheet opens all the same.
  menuAction(view->list()->menuFor(office), L10n::deviceVerify())->trigger();
  world.settle();
  EXPECT_EQ(view->pane(), detail);
  ASSERT_NE(detail->verifySheet(), nullptr);
  EXPECT_TRUE(detail->verifySheet()->isVisible());
  EXPECT_EQ(main::DeviceActions::verify().get(), std::nullopt);
  QWidget* done = findByName(detail->verifySheet(), qs(L10n::commonDone()));
  ASSERT_NE(done, nullptr);
  qobject_cast<QAbstractButton*>(done)->click();
  world.settle();
  EXPECT_EQ(detail->verifySheet(), nullptr);

  // Another device: it is selected, and its detail opens the sheet once as it appears.
  menuAction(view->list()->menuFor(studio), L10n::deviceVerify())->trigger();
  world.settle();
  EXPECT_EQ(world.model().selectedDevice.get(), studio);
  main::DeviceDetail* other = dynamic_cast<main::DeviceDetail*>(view->pane());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->deviceId(), studio);
  ASSERT_NE(other->verifySheet(), nullptr);
  EXPECT_EQ(main::DeviceActions::verify().get(), std::nullopt);
}

// Uses a detail outside the devices view, so that the test itself shows and hides it. A request is
// taken when two things hold: it names this device and the detail is on screen. First the device
// is wrong, then the detail is hidden, and the last step meets both.
TEST_F(DevicesTest, AVerifyRequestWaitsForItsDetailToComeOnScreen) {
  world.start();
  const std::string office = idOf("Office PC");
  main::DeviceDetail hidden(world.context(), office);
  // The request is not part of this test's world, so it stays set until a detail takes it or
  // another value replaces it; the test ends with it emptied.
  main::DeviceActions::verify().set(idOf("Studio Linux"));
  world.settle();
  hidden.show();
  world.settle();
  EXPECT_EQ(hidden.verifySheet(), nullptr) << "a request for another device stays";
  EXPECT_EQ(main::DeviceActions::verify().get(), idOf("Studio Linux"));
  hidden.hide();
  main::DeviceActions::verify().set(office);
  world.settle();
  EXPECT_EQ(hidden.verifySheet(), nullptr) << "not on screen";
  hidden.show();
  world.settle();
  ASSERT_NE(hidden.verifySheet(), nullptr);
  EXPECT_EQ(main::DeviceActions::verify().get(), std::nullopt);
}

}  // namespace
}  // namespace marn::ui::test
