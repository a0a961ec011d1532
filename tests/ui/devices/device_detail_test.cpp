// A paired device's detail and its boxes: what shows for a changed and an unchanged device,
// the controls that follow the model, the popovers and the folder chooser.
#include <filesystem>

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/addresses_box.h"
#include "app/ui/main/connect_box.h"
#include "app/ui/main/connection_details_button.h"
#include "app/ui/main/device_detail.h"
#include "app/ui/main/receive_folder_row.h"
#include "app/ui/main/this_computer_view.h"
#include "app/ui/widgets/copy_button.h"
#include "app/ui/widgets/send_panel.h"
#include "tests/ui/devices/devices_fixture.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;

// Every label text shown in the widget, in no particular order.
std::vector<std::string> shownTexts(QWidget* root) {
  std::vector<std::string> texts;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    // isVisibleTo asks whether the label would show if root itself were shown, so hiding a row or
    // one of its parents drops its text, while a root that is not on screen still yields its
    // texts.
    if (label->isVisibleTo(root)) texts.push_back(label->text().toStdString());
  }
  return texts;
}

// Compares whole label texts, not parts: a title made of a name, a comma and a badge is found by
// that full string and not by the name alone.
bool shows(QWidget* root, const std::string& text) {
  const std::vector<std::string> all = shownTexts(root);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// The first control of that name the user can see; labels are no controls.
QWidget* control(QWidget* root, const std::string& name) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (qobject_cast<QLabel*>(w) == nullptr && w->isVisibleTo(root) && accessibleName(w) == qs(name)) return w;
  }
  return nullptr;
}

// Goes through control(), so a hidden button or a label of that name is not pressed. When the
// button is missing the assertion leaves just this helper: the test is marked failed, yet its next
// lines still run. QAbstractButton::click() does nothing on a disabled button, so callers check
// what came of the press.
void click(QWidget* root, const std::string& name) {
  auto* button = qobject_cast<QAbstractButton*>(control(root, name));
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

// Takes the unchanged device first as the baseline: the status, approval and receive folder rows
// are seen before the change, so their later absence comes from the changed identity. The page is
// not opened again in between; the widget held in page has to stay alive and update itself.
TEST_F(DevicesTest, AChangedIdentityKeepsOnlyWhatDescribesTheDevice) {
  world.start();
  const std::string studio = idOf("Studio Linux");
  std::unique_ptr<main::DeviceDetail> detail = openDetail("Studio Linux");
  QWidget* page = detail->widget();
  const std::vector<std::string> everyRow{L10n::deviceOs(),      L10n::deviceFingerprint(), L10n::deviceStatus(),
                                          L10n::deviceLastConnected(), L10n::devicePairedOn(),
                                          L10n::deviceWaiting(),     L10n::deviceAskBeforeReceiving(),
                                          L10n::deviceReceiveDir()};
  for (const std::string& row : everyRow) EXPECT_TRUE(shows(page, row)) << row;
  for (const std::string& name : {L10n::devicePairAgain(), L10n::deviceRemove(), L10n::deviceConnect(),
                                  L10n::deviceVerify(), L10n::deviceRename()}) {
    EXPECT_NE(control(page, name), nullptr) << name;
  }
  EXPECT_TRUE(shows(page, inSentence("Studio Linux")));

  world.service().simulateIdentityChanged(studio, "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH");
  world.settle();
  EXPECT_TRUE(shows(page, inSentence("Studio Linux") + ", " + L10n::deviceIdentityChangedBadge()));
  EXPECT_TRUE(shows(page, L10n::trustChangedTitle(inSentence("Studio Linux"))));
  EXPECT_TRUE(shows(page, L10n::trustChangedSeen()));
  EXPECT_TRUE(shows(page, L10n::macMismatchCompare(inSentence("Studio Linux"))));
  for (const std::string& row : {L10n::deviceOs(), L10n::deviceFingerprint(), L10n::deviceLastConnected(),
                                 L10n::devicePairedOn(), L10n::deviceWaiting(), L10n::deviceAddresses()}) {
    EXPECT_TRUE(shows(page, row)) << row;
  }
  for (const std::string& row : {L10n::deviceStatus(), L10n::deviceAskBeforeReceiving(), L10n::deviceReceiveDir(),
                                 L10n::deviceTrusted(), L10n::settingsNetworkInternetTitle()}) {
    EXPECT_FALSE(shows(page, row)) << row;
  }
  // The banner's own two buttons stay; the page's bottom row and Connect go.
  EXPECT_NE(control(page, L10n::trustChangedPairAgain()), nullptr);
  EXPECT_EQ(control(page, L10n::deviceConnect()), nullptr);
  // findChild returns hidden children too, so this asks for more than shows() does: the picker has
  // to be gone from the widget tree, not just out of sight.
  EXPECT_EQ(page->findChild<QComboBox*>(), nullptr);
}

// Compares a device with nothing waiting, where neither button may show, to one with two
// transfers. The count is matched as a label of its own, with the bare text 2.
TEST_F(DevicesTest, WaitingTransfersOfferShowAndCancelOnlyWhenThereAreAny) {
  world.start();
  std::unique_ptr<main::DeviceDetail> idle = openDetail("Office PC");
  EXPECT_EQ(control(idle->widget(), L10n::deviceShowWaiting()), nullptr);
  EXPECT_EQ(control(idle->widget(), L10n::deviceCancelWaiting()), nullptr);
  // The demo's laptop has two transfers waiting.
  std::unique_ptr<main::DeviceDetail> waiting = openDetail("MacBook Air");
  EXPECT_TRUE(shows(waiting->widget(), "2"));
  EXPECT_NE(control(waiting->widget(), L10n::deviceCancelWaiting()), nullptr);
  click(waiting->widget(), L10n::deviceShowWaiting());
  EXPECT_EQ(world.model().section.get(), kit::model::SidebarItem{kit::protocol::TransferList::queued});
}

// The order of the options matters here: index 0 is the default, 1 asks first, 2 is the remaining
// choice. One pick is refused and the next goes through, which covers both ways a pick can end.
TEST_F(DevicesTest, ThePickerFollowsTheModelAndARefusalLeavesItsValue) {
  world.start();
  std::unique_ptr<main::DeviceDetail> detail = openDetail("Office PC");
  // On Linux a combo box is named by its current text; its label is tied to it as its buddy.
  auto* picker = detail->widget()->findChild<QComboBox*>();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->currentText(), qs(L10n::deviceReceivePolicyDefault()));

  // The refusal has to be queued before the pick that should meet it. One call uses it up: the
  // pick of index 1 below goes through without anything being reset.
  world.service().refuseNext("set_device_receive_policy", {"internal", "refused", std::nullopt});
  // Emitting activated tells the page that the user picked an entry but leaves the combo box's own
  // current index as it was. The text seen afterwards therefore depends on the model: still the
  // default after the refusal, the asking policy after the accepted pick.
  Q_EMIT picker->activated(2);
  world.settle();
  EXPECT_EQ(picker->currentText(), qs(L10n::deviceReceivePolicyDefault())) << "a refusal leaves the old value";
  EXPECT_TRUE(world.model().problem.get().has_value());

  Q_EMIT picker->activated(1);
  world.settle();
  EXPECT_EQ(picker->currentText(), qs(L10n::deviceReceivePolicyAsk()));
  const std::vector<std::string> all = calls();
  EXPECT_NE(std::find(all.begin(), all.end(), "set_device_receive_policy:ask"), all.end());
}

// Sets the features before start(), so the page is built without the policy feature from the
// outset. Three things follow: two options instead of three, no receive folder row, and a pick
// that is sent as the approval flag rather than as a policy.
TEST(DevicePages, WithoutThePolicyFeatureThePickerHasTwoOptionsAndNoFolderRow) {
  UiWorld world;
  world.service().setFeatures({kit::protocol::MarnFeature::text});
  world.start();
  const std::vector<kit::protocol::TrustedDevice>& all = world.model().devices.get();
  const auto found = std::find_if(all.begin(), all.end(), [](const kit::protocol::TrustedDevice& d) { return d.peerName == "Office PC"; });
  ASSERT_NE(found, all.end());
  // A copy, because all refers to the model's own vector and found points into it. Setting the
  // device list further down replaces that content, after which found may not be used.
  const kit::protocol::TrustedDevice office = *found;
  main::DeviceDetail detail(world.context(), office.deviceId);
  detail.show();
  world.settle();
  auto* picker = detail.widget()->findChild<QComboBox*>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->count(), 2);
  // The demo's office device asks first and its record carries a policy the core without
  // the feature would not send: the picker falls back to the approval flag.
  kit::protocol::TrustedDevice plain = office;
  plain.receivePolicy.reset();
  world.model().devices.set({plain});
  world.settle();
  EXPECT_EQ(picker->currentText(), qs(L10n::deviceReceivePolicyAsk()));
  EXPECT_FALSE(shows(detail.widget(), L10n::deviceReceiveDir()));

  // The same index means something else here: with three options index 1 is asking first, with two
  // it is the choice that turns asking off, so false is sent.
  Q_EMIT picker->activated(1);
  world.settle();
  const std::vector<std::string> sent = world.service().calls();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "set_device_require_approval:false"), sent.end());
}

// The cases run in order on one device, and each starts from the name the one before it left: Desk
// is stored, blanks clear it, the device's own name is not kept as a local one, Desk 2 is stored,
// and the empty text clears it again. Their order matters, since clearing proves something only
// when a name was set.
TEST_F(DevicesTest, RenameTrimsAndAnEmptyOrOwnNameGivesTheDeviceItsNameBack) {
  world.start();
  const std::string office = idOf("Office PC");
  std::unique_ptr<main::DeviceDetail> detail = openDetail("Office PC");
  const struct {
    const char* typed;
    std::optional<std::string> stored;
  } cases[] = {{"  Desk \n", "Desk"}, {"   ", std::nullopt}, {"Office PC", std::nullopt}, {"Desk 2", "Desk 2"},
               {"", std::nullopt}};
  for (const auto& c : cases) {
    // The popover is opened afresh for each case, so the field has to be looked up again; the one
    // from the round before belongs to a closed popover.
    click(detail->widget(), L10n::deviceRename());
    world.settle();
    ASSERT_NE(detail->renamePopover(), nullptr);
    auto* field = findByName<QLineEdit>(detail->renamePopover(), qs(L10n::deviceRename()));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toStdString(), world.model().device(office)->name()) << "filled with the shown name";
    field->setText(c.typed);
    QTest::keyClick(field, Qt::Key_Return);
    world.settle();
    EXPECT_EQ(detail->renamePopover(), nullptr);
    const std::optional<std::string> local = world.model().device(office)->localName;
    // An empty stored name counts as none here, so the model may hold either form for a device
    // without a local name.
    EXPECT_EQ(local && !local->empty() ? local : std::nullopt, c.stored) << c.typed;
  }
}

// Hands the model a connection event directly, without a call to the service. For example, the
// state connected with the path lan gives an update with that path and no error, while the state
// failed gets the error unreachable added.
void connectEvent(UiWorld& world, const std::string& id, const char* state, std::optional<std::string> path = {}) {
  kit::protocol::ConnectUpdate update{id, state, std::move(path), std::nullopt, std::nullopt};
  if (std::string(state) == "failed") update.error = kit::protocol::MarnError{"unreachable", "no path", std::nullopt};
  world.run(world.model().handle(kit::client::MarnEvent{kit::client::MarnEvent::ConnectUpdated{update}}));
}

// Walks one box through the states of an attempt. Connect and Cancel take turns: looking and
// connecting show Cancel, while connected, disconnected and failed show Connect. The order counts,
// as the step after connected also proves that the path text is taken away again.
TEST_F(DevicesTest, TheConnectBoxFollowsTheAttemptsEvents) {
  world.start();
  const std::string office = idOf("Office PC");
  main::ConnectBox box(world.context(), office);
  box.show();
  world.settle();
  // Looked up anew at each use, as the button may be absent in one state and back in the next; a
  // pointer kept from before could be stale.
  auto connectShown = [&] { return control(&box, L10n::deviceConnect()); };
  auto cancelShown = [&] { return control(&box, L10n::commonCancel()); };
  ASSERT_NE(connectShown(), nullptr);
  EXPECT_TRUE(connectShown()->isEnabled());
  EXPECT_TRUE(shows(&box, L10n::deviceConnectHelp()));

  connectEvent(world, office, "looking");
  EXPECT_EQ(connectShown(), nullptr);
  EXPECT_NE(cancelShown(), nullptr);
  EXPECT_TRUE(shows(&box, L10n::macConnectLooking(inSentence("Office PC"))));
  connectEvent(world, office, "connecting");
  EXPECT_NE(cancelShown(), nullptr);
  EXPECT_TRUE(shows(&box, L10n::macConnectConnecting(inSentence("Office PC"))));
  connectEvent(world, office, "connected", "lan");
  ASSERT_NE(connectShown(), nullptr);
  EXPECT_FALSE(connectShown()->isEnabled());
  EXPECT_TRUE(shows(&box, L10n::statusLocalDirect()));
  connectEvent(world, office, "disconnected");
  EXPECT_TRUE(connectShown()->isEnabled());
  EXPECT_FALSE(shows(&box, L10n::statusLocalDirect()));
  connectEvent(world, office, "failed");
  EXPECT_TRUE(connectShown()->isEnabled());
  // The expected text comes from the model, so this checks that the box passes it on. With no text
  // there, value_or makes the check look for a question mark instead of reading an empty optional.
  EXPECT_TRUE(shows(&box, world.model().connectText(*world.model().device(office)).value_or("?")));

  // Connect runs through the model; Cancel drops the running attempt even when refused.
  click(&box, L10n::deviceConnect());
  world.settle();
  ASSERT_NE(cancelShown(), nullptr);
  world.service().refuseNext("cancel_connect", {"internal", "refused", std::nullopt});
  click(&box, L10n::commonCancel());
  world.settle();
  EXPECT_NE(connectShown(), nullptr);
}

TEST_F(DevicesTest, WithoutAPairSecretTheBoxOnlyOffersToPairAgain) {
  world.start();
  kit::protocol::TrustedDevice office = *world.model().device(idOf("Office PC"));
  office.hasPairSecret = false;
  world.model().devices.set({office});
  main::ConnectBox box(world.context(), office.deviceId);
  box.show();
  world.settle();
  EXPECT_EQ(control(&box, L10n::deviceConnect()), nullptr);
  EXPECT_FALSE(shows(&box, L10n::deviceConnectHelp()));
  EXPECT_TRUE(shows(&box, L10n::deviceConnectPairAgain()));
  click(&box, L10n::devicePairAgain());
  world.settle();
  EXPECT_EQ(world.model().repairTarget.get(), office.deviceId);
}

// Goes through the address popover and then the paste popover, which treat bad input differently:
// a refused address keeps the popover and the typed text, while refused details close it and leave
// the message.
TEST_F(DevicesTest, TheAddressPopoverStaysOpenWithARefusedText) {
  world.start();
  const std::string office = idOf("Office PC");
  main::AddressesBox box(world.context(), office);
  box.show();
  world.settle();
  EXPECT_NE(control(&box, L10n::deviceRemoveAddress() + ": 192.168.1.30:47470"), nullptr);
  EXPECT_FALSE(shows(&box, L10n::macDiagDeviceNoAddress()));
  click(&box, L10n::deviceAddAddress());
  world.settle();
  ASSERT_NE(box.addPopover(), nullptr);
  auto* field = findByName<QLineEdit>(box.addPopover(), qs(L10n::macAddressTitle()));
  ASSERT_NE(field, nullptr);
  // Each text is refused for its own reason: the first has no port, x is no address, the ports 0
  // and 65536 lie just outside 1 to 65535, and the last has no IP address before the colon.
  for (const char* bad : {"192.168.1.20", "x:47470", "10.0.0.1:0", "10.0.0.1:65536", "marn1.abc:1"}) {
    // Cleared in each round, or the message left by the round before would pass the check even if
    // this text had raised none.
    world.model().problem.set(std::nullopt);
    field->setText(bad);
    QTest::keyClick(field, Qt::Key_Return);
    world.settle();
    ASSERT_NE(box.addPopover(), nullptr) << bad;
    EXPECT_EQ(field->text(), bad);
    EXPECT_EQ(world.model().problem.get(), L10n::macAddressInvalid()) << bad;
  }
  // Two addresses split by a comma are taken in one go. The check below looks for the second,
  // which would be missing if the text were cut at the comma.
  field->setText("10.0.0.5:47470, 10.0.0.6:47470");
  click(box.addPopover(), L10n::commonDone());
  world.settle();
  EXPECT_EQ(box.addPopover(), nullptr);
  EXPECT_NE(control(&box, L10n::deviceRemoveAddress() + ": 10.0.0.6:47470"), nullptr);
  EXPECT_TRUE(shows(&box, L10n::macAddressByYou()));
  // The next add starts empty.
  click(&box, L10n::deviceAddAddress());
  world.settle();
  EXPECT_TRUE(findByName<QLineEdit>(box.addPopover(), qs(L10n::macAddressTitle()))->text().isEmpty());
  box.addPopover()->close();

  // Pasted details go as typed, and Done waits for more than blanks.
  click(&box, L10n::macDetailsPaste());
  world.settle();
  ASSERT_NE(box.pastePopover(), nullptr);
  auto* details = findByName<QPlainTextEdit>(box.pastePopover(), qs(L10n::macDetailsField()));
  ASSERT_NE(details, nullptr);
  details->setPlainText(" \n ");
  EXPECT_FALSE(findByName(box.pastePopover(), qs(L10n::commonDone()))->isEnabled());
  details->setPlainText("  not details  ");
  click(box.pastePopover(), L10n::commonDone());
  world.settle();
  EXPECT_EQ(box.pastePopover(), nullptr);
  EXPECT_EQ(world.model().problem.get(), L10n::macDetailsInvalid());
}

// Follows the details text through its life: it is there while the popover is open and is dropped
// when that closes. The refusal is queued with the popover open again, so the failing press has
// something to close.
TEST_F(DevicesTest, ConnectionDetailsShowWhileHeldAndAFailureShowsNone) {
  world.start();
  main::ConnectionDetailsButton button(world.context());
  button.show();
  world.settle();
  button.click();
  world.settle();
  ASSERT_NE(button.popover(), nullptr);
  ASSERT_TRUE(button.details().has_value());
  EXPECT_TRUE(button.details()->starts_with("marnc1."));
  click(button.popover(), L10n::commonCopy());
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *button.details()) << "copied whole";
  button.popover()->close();
  world.settle();
  EXPECT_EQ(button.details(), std::nullopt) << "dismissing forgets the text";

  button.click();
  world.settle();
  ASSERT_NE(button.popover(), nullptr);
  world.service().refuseNext("create_connection_details", {"no_address", "no address", std::nullopt});
  button.click();
  world.settle();
  EXPECT_EQ(button.popover(), nullptr) << "a later failure closes the open popover";
  EXPECT_TRUE(world.model().problem.get().has_value());
}

// The chooser is replaced by a function that notes where it was asked to open and returns answer.
// The test can so run through a cancelled choice, a chosen folder, a folder that has vanished and
// the return to the default without a dialog.
TEST_F(DevicesTest, TheReceiveFolderRowOpensWhereAFolderExistsAndFollowsTheRecord) {
  world.start();
  const std::string office = idOf("Office PC");
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("marn-folder-" + office.substr(0, 8));
  std::filesystem::create_directories(root / "chosen");
  kit::protocol::Settings settings = *world.model().settings.get();
  // Neither gone nor deeper is created, so the nearest existing folder above the download folder
  // is root. That is the start expected for the first two openings, as the cancelled one stores no
  // folder for the device.
  settings.downloadDir = (root / "gone" / "deeper").string();
  world.model().settings.set(settings);
  std::vector<std::string> starts;
  std::optional<std::string> answer;
  // Captures starts and answer by reference, and is set for SendPanel as a whole rather than for
  // this row. It has to be reset before the test returns, or a later opening would call into
  // variables that no longer exist.
  widgets::SendPanel::setFolderChooser([&](const std::string&, const std::optional<std::string>& start) {
    starts.push_back(start.value_or(""));
    return answer;
  });
  main::ReceiveFolderRow row(world.context(), office);
  row.show();
  world.settle();
  EXPECT_TRUE(shows(&row, L10n::deviceReceiveDirDefault()));
  EXPECT_EQ(control(&row, L10n::deviceReceiveDirUseDefault()), nullptr);

  click(&row, L10n::commonChange());
  world.settle();
  const auto dirCalls = [&] {
    const std::vector<std::string> all = calls();
    return std::count(all.begin(), all.end(), "set_device_receive_dir");
  };
  EXPECT_EQ(dirCalls(), 0) << "a cancelled chooser sends nothing";
  answer = (root / "chosen").string();
  click(&row, L10n::commonChange());
  world.settle();
  EXPECT_EQ(starts, (std::vector<std::string>{root.string(), root.string()}));
  EXPECT_EQ(dirCalls(), 1);
  EXPECT_EQ(world.model().device(office)->receiveDir, answer);
  EXPECT_NE(control(&row, L10n::deviceReceiveDirUseDefault()), nullptr);

  // Its own folder, once gone, opens the chooser at the nearest folder above it.
  std::filesystem::remove_all(root / "chosen");
  click(&row, L10n::commonChange());
  world.settle();
  EXPECT_EQ(starts.back(), root.string());

  click(&row, L10n::deviceReceiveDirUseDefault());
  world.settle();
  EXPECT_EQ(world.model().device(office)->receiveDir, std::nullopt);
  EXPECT_TRUE(shows(&row, L10n::deviceReceiveDirDefault()));
  widgets::SendPanel::setFolderChooser(nullptr);
  std::filesystem::remove_all(root);
}

// Presses twice without waiting, so that two timers are pending, one from each press, and then
// ends the first. The clipboard is filled with another text beforehand, so the copy has to change
// it.
TEST(DevicePages, CopyCopiesExactlyItsTextAndSaysCopiedUntilTheFirstWaitEnds) {
  UiWorld world;
  QGuiApplication::clipboard()->setText("earlier");
  widgets::CopyButton button(qs(L10n::commonCopy()), "ABCD-EFGH");
  button.click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABCD-EFGH");
  EXPECT_EQ(button.text(), qs(L10n::commonCopied()));
  button.click();
  const QList<QTimer*> waits = button.findChildren<QTimer*>();
  ASSERT_EQ(waits.size(), 2);
  EXPECT_EQ(waits.front()->interval(), widgets::CopyButton::confirmationMs);
  // Fires the timer's signal by name, so the test does not have to wait out confirmationMs.
  ASSERT_TRUE(QMetaObject::invokeMethod(waits.front(), "timeout"));
  EXPECT_EQ(button.text(), qs(L10n::commonCopy())) << "the first press's wait ends the confirmation";
  EXPECT_EQ(button.accessibleName(), qs(L10n::commonCopy()));
}

// Goes from no status at all to a hidden and then a visible computer. Visibility follows
// lanVisible: with three listen addresses and the flag false the text stays off, and changing just
// the flag turns it to local.
TEST(DevicePages, ThisComputerShowsTheStatusAsTheDaemonReportsIt) {
  UiWorld world;
  main::ThisComputerView view(world.context());
  view.show();
  world.settle();
  QWidget* page = view.widget();
  EXPECT_TRUE(shows(page, L10n::statusToolbarOff()));
  for (const std::string& name :
       {L10n::deviceCreateInvitation(), L10n::macDetailsCreate(), L10n::inviteOpenNetworkSettings()}) {
    EXPECT_NE(control(page, name), nullptr) << name;
  }
  kit::protocol::Status status;
  status.deviceName = "Workbench";
  status.lanVisible = false;
  status.fingerprint = "R7KD-2MXA";
  status.listenAddresses = {"192.168.1.9:47470", "[fe80::1]:47470", "10.0.0.9:47470"};
  world.model().status.set(status);
  world.settle();
  EXPECT_TRUE(shows(page, "Workbench"));
  EXPECT_TRUE(shows(page, L10n::statusToolbarOff())) << "addresses do not make it visible";
  // Counts labels that hold the port, so each address needs a label of its own; three addresses
  // joined in one label would give 1.
  std::vector<std::string> lines;
  for (const std::string& text : shownTexts(page)) {
    if (text.find(":47470") != std::string::npos) lines.push_back(text);
  }
  EXPECT_EQ(lines.size(), 3U);
  status.lanVisible = true;
  world.model().status.set(status);
  world.settle();
  EXPECT_TRUE(shows(page, L10n::statusToolbarLocal()));

  click(page, L10n::inviteOpenNetworkSettings());
  EXPECT_TRUE(world.router().isOpen.get());
  EXPECT_EQ(world.router().section.get(), base::SettingsSection::network);
}

TEST_F(DevicesTest, CreateInvitationOpensThePairingSheetAndAsksForTenMinutes) {
  world.start();
  main::ThisComputerView view(world.context());
  view.show();
  world.settle();
  // Twice: the second press finds a pairing step shown and still asks.
  for (int press = 1; press <= 2; ++press) {
    click(view.widget(), L10n::deviceCreateInvitation());
    world.settle();
    ASSERT_TRUE(world.model().pairing.get().has_value());
    const std::vector<std::string> all = calls();
    EXPECT_EQ(std::count(all.begin(), all.end(), "create_invitation"), press);
  }
  const kit::model::PairingFlow::Invitation* shown = world.model().pairing.get()->get<kit::model::PairingFlow::Invitation>();
  ASSERT_NE(shown, nullptr);
  // Ten minutes are 600 seconds; the tolerance of one second allows for the clock moving on
  // between the request and this line.
  EXPECT_NEAR(shown->expires - world.model().now(), 600, 1);
}

}  // namespace
}  // namespace marn::ui::test
