// The settings panel over a window: the router, the wide and narrow layouts, closing and
// the keyboard; then each page against the simulated service, where every control sends one
// field and moves only when the service's settings do.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/main/main_window.h"
#include "app/ui/settings/login_item.h"
#include "app/ui/settings/privacy_rules.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/settings/settings_panel.h"
#include "app/ui/settings/settings_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;

// Drives the settings panel and its pages through real widgets and checks the result in the
// router, the service's settings and the preferences. The first fixture puts a panel over a plain
// host window, where the router holds whether settings are open and on which page. The derived
// fixture starts the simulated service and builds one page at a time without the panel. Its tests
// copy the current settings, change one field in the copy and compare the whole struct, which
// catches a control that sends more than its own field. Actions are followed by settling the world
// wherever the answer arrives later.
class SettingsPanelTest : public ::testing::Test {
protected:
  // The context needs a window before a panel or page is built, since the pages' dialogs are
  // looked up under this host. The size of 1000 by 700 gives the wide layout.
  void SetUp() override {
    host.resize(1000, 700);
    world.context().setWindow(&host);
    host.show();
  }
  // The context outlives this host during destruction, so the pointer to it is cleared first.
  void TearDown() override { world.context().setWindow(nullptr); }

  // The router is shown before the panel is built, so the panel starts on the requested page;
  // without a section the router keeps the one it has. The card, shell and title helpers read the
  // stored panel, so a test calls this before them.
  QWidget* open(std::optional<base::SettingsSection> section = std::nullopt) {
    world.router().show(section);
    panel = settings::makeSettingsPanel(world.context(), &host);
    panel->show();
    world.settle();
    return panel;
  }
  QWidget* card() { return panel->findChild<QWidget*>("card"); }
  settings::SettingsShell* shell() { return panel->findChild<settings::SettingsShell*>(); }
  // Hidden title labels are skipped, so the answer is the heading the user would see. With no
  // visible one the result is an empty string, which makes the caller's comparison fail with a
  // readable message.
  QString title() {
    for (QLabel* label : panel->findChildren<QLabel*>("title")) {
      if (label->isVisible()) return label->text();
    }
    return {};
  }

  // Members are destroyed in reverse order, so the host and the widgets under it go before the
  // world whose context they use.
  UiWorld world;
  QWidget host;
  QWidget* panel = nullptr;
};

TEST_F(SettingsPanelTest, TheRouterOpensOnAPageAndKeepsItAfterClosing) {
  base::SettingsRouter& router = world.router();
  int shownForward = 0;
  // Counts the requests to raise the window. The three calls to show below each count, whether
  // settings were open or not, and close does not, which gives 3 at the end.
  router.bringWindowForward = [&] { ++shownForward; };
  EXPECT_FALSE(router.isOpen.get());
  EXPECT_EQ(router.section.get(), base::SettingsSection::general);
  router.show(base::SettingsSection::privacy);
  EXPECT_TRUE(router.isOpen.get());
  router.close();
  router.show();
  EXPECT_EQ(router.section.get(), base::SettingsSection::privacy) << "reopens on the page last shown";
  router.show(base::SettingsSection::network);
  EXPECT_TRUE(router.isOpen.get());
  EXPECT_EQ(router.section.get(), base::SettingsSection::network);
  EXPECT_EQ(shownForward, 3);
}

TEST_F(SettingsPanelTest, AWideWindowShowsTheCardWithSidebarAndPage) {
  open(base::SettingsSection::network);
  // The card measures 780 by 560 and is centred: (1000 - 780) / 2 = 110 from the left and (700 -
  // 560) / 2 = 70 from the top.
  EXPECT_EQ(card()->geometry(), QRect(110, 70, 780, 560));
  EXPECT_FALSE(shell()->narrow());
  EXPECT_EQ(title(), qtext(L10n::settingsSectionNetwork()));
  QWidget* sidebar = panel->findChild<QWidget*>("sidebar");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_TRUE(sidebar->isVisible());
  findByName<QPushButton>(panel, qtext(L10n::settingsSectionAbout()))->click();
  world.settle();
  EXPECT_EQ(world.router().section.get(), base::SettingsSection::about);
  EXPECT_EQ(title(), qtext(L10n::settingsSectionAbout()));

  // The keys move through the sections from the list.
  QWidget* list = panel->findChild<QWidget*>("sectionList");
  // The page is About at this point, the last section, so one step up lands on Privacy.
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(world.router().section.get(), base::SettingsSection::privacy);
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(world.router().section.get(), base::SettingsSection::general);
  // Up on the first section stays there; the selection does not wrap round to the last.
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(world.router().section.get(), base::SettingsSection::general);
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_EQ(world.router().section.get(), base::SettingsSection::about);
}

TEST_F(SettingsPanelTest, ANarrowWindowShowsTheListFirstThenThePageWithABackButton) {
  // The width is set before the panel is built, so this covers a panel that starts narrow; the
  // resize at the end of the test covers one that changes while open.
  host.resize(899, 700);
  open(base::SettingsSection::network);
  EXPECT_TRUE(shell()->narrow());
  // The sheet is centred across, (899 - 560) / 2 = 169 in whole pixels, and reaches the bottom
  // edge: 56 + 644 = 700.
  EXPECT_EQ(card()->geometry(), QRect(169, 56, 560, 644)) << "a bottom sheet";
  // Although the router was asked for Network, a narrow panel opens on the list and not on that
  // page.
  EXPECT_TRUE(shell()->showsList());
  // The expected heading is the navigation label without its ellipsis character, U+2026.
  EXPECT_EQ(title(), qtext(L10n::navSettings()).remove(QChar(0x2026)));
  QPushButton* transfers = nullptr;
  // Rows are found by their visible text, because they share one object name.
  for (auto* row : panel->findChildren<QPushButton*>("listRow")) {
    if (row->text() == qtext(L10n::settingsSectionTransfers())) transfers = row;
  }
  ASSERT_NE(transfers, nullptr);
  transfers->click();
  world.settle();
  EXPECT_FALSE(shell()->showsList());
  EXPECT_EQ(title(), qtext(L10n::settingsSectionTransfers()));
  auto* back = panel->findChild<QPushButton*>("back");
  ASSERT_TRUE(back && back->isVisible());
  back->click();
  world.settle();
  EXPECT_TRUE(shell()->showsList());
  EXPECT_EQ(world.router().section.get(), base::SettingsSection::transfers) << "back keeps the selection";

  host.resize(1000, 700);
  world.settle();
  EXPECT_FALSE(shell()->narrow()) << "the panel follows the window's width";
  EXPECT_EQ(card()->geometry(), QRect(110, 70, 780, 560));
}

TEST_F(SettingsPanelTest, TheBackdropAndEscCloseButNotAClickInTheCardOrEscWithModifiers) {
  open();
  // The click is sent to the panel itself at the card's centre, so the panel has to decide from
  // the position whether the backdrop was hit.
  QTest::mouseClick(panel, Qt::LeftButton, {}, card()->geometry().center());
  EXPECT_TRUE(world.router().isOpen.get());
  QTest::keyClick(panel, Qt::Key_Escape, Qt::ShiftModifier);
  QTest::keyClick(panel, Qt::Key_Escape, Qt::ControlModifier);
  EXPECT_TRUE(world.router().isOpen.get());
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_FALSE(world.router().isOpen.get());
  // Escape closed only the router; the panel object is still there, as nothing in this fixture
  // removes it. Showing the router again makes the second close observable.
  world.router().show();
  // The point (5, 5) lies on the backdrop, since the card starts at (110, 70).
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(world.router().isOpen.get());
}

TEST_F(SettingsPanelTest, ThePanelTakesTheKeyboardAndGivesItBack) {
  auto* field = new QLineEdit(&host);
  field->show();
  // Qt reports a focus widget only for the active window, so the host is activated before the
  // field asks for focus.
  QApplication::setActiveWindow(&host);
  field->setFocus();
  world.settle();
  ASSERT_EQ(QApplication::focusWidget(), field);
  open();
  EXPECT_EQ(QApplication::focusWidget(), panel);
  // Destroying the panel is what returns the focus, so it must have remembered which widget had it
  // before.
  delete panel;
  EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(SettingsPanelTest, TheMainWindowLaysThePanelOverItselfWhileTheRouterIsOpen) {
  // The fixture's plain host is withdrawn from the context, because a real main window takes its
  // place in this test.
  world.context().setWindow(nullptr);
  main::MainWindow window(world.context(), {});
  window.resize(1000, 700);
  window.show();
  world.settle();
  EXPECT_EQ(window.findChild<QWidget*>("SettingsPanel"), nullptr);
  world.router().show(base::SettingsSection::privacy);
  world.settle();
  // A guarded pointer turns null when the panel is destroyed, so it does not dangle once the
  // window removes it.
  QPointer<QWidget> shown = window.findChild<QWidget*>("SettingsPanel");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->geometry(), window.rect());
  world.router().close();
  world.settle();
  // It fades out, then goes.
  for (auto* fade : shown->findChildren<QPropertyAnimation*>()) fade->setCurrentTime(fade->duration());
  // The fade was pushed to its end, so the test need not wait for it in real time; settling then
  // lets the window remove the panel.
  world.settle();
  EXPECT_EQ(window.findChild<QWidget*>("SettingsPanel"), nullptr);
}

// The pages against the simulated service.
class SettingsPageTest : public SettingsPanelTest {
protected:
  // Overriding hides the base version, so it is called explicitly, and first: the host has to be
  // in place before the service starts. Starting also fills the model's settings, which the
  // settings helper dereferences.
  void SetUp() override {
    SettingsPanelTest::SetUp();
    world.start();
  }
  // The page has no parent and belongs to the unique pointer. A second call destroys the previous
  // page, so control pointers taken from that one must not be used afterwards.
  QWidget* page(base::SettingsSection section) {
    shown.reset(settings::makeSettingsSectionPage(world.context(), section, nullptr));
    shown->resize(700, 900);
    shown->show();
    world.settle();
    return shown.get();
  }
  // The control of that kind with that name: its row's label carries the same name.
  template <typename T = QWidget>
  T* control(const std::string& name) {
    for (T* candidate : shown->findChildren<T*>()) {
      if (accessibleName(candidate) == qtext(name) || candidate->accessibleName() == qtext(name)) return candidate;
    }
    ADD_FAILURE() << "no control " << name;
    return nullptr;
  }
  // Returns a copy, so a test can keep it as the expected value while the model moves on. The
  // model must hold settings when this is called. Sharing a name with the settings namespace is
  // harmless, because lookup before a double colon ignores functions.
  kit::protocol::Settings settings() { return *world.model().settings.get(); }
  // Dialogs are searched under the host and not under the page, so the result is null unless one
  // was opened with the context's window above it.
  QMessageBox* alert(const char* name) { return host.findChild<QMessageBox*>(name); }
  // Presses a button by its visible text and lets the consequences run. A fatal assertion in here
  // leaves only this helper, not the test that called it.
  void answer(QMessageBox* box, const std::string& button) {
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == qtext(button)) {
        b->click();
        world.settle();
        return;
      }
    }
    FAIL() << "no button " << button;
  }
  // Emits the signal of a user's choice without moving the box's own index. A later check of the
  // current text therefore proves that the page moved the box, not that the click did.
  void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    Q_EMIT box->activated(index);
    world.settle();
  }

  // Declared in the derived class, so the page is destroyed before the host and the world it
  // refers to.
  std::unique_ptr<QWidget> shown;
};

TEST_F(SettingsPageTest, GeneralSendsTheTrimmedNameAndBindsThePreferences) {
  page(base::SettingsSection::general);
  auto* name = control<QLineEdit>(L10n::settingsGeneralName());
  EXPECT_EQ(name->text(), "Mac Studio");
  // The copy is taken before the edit, and only the name is changed in it below, so the comparison
  // covers every other field too.
  kit::protocol::Settings expected = settings();
  // The surrounding spaces must be gone both in the settings and in the field, which is refilled
  // with the stored name.
  name->setText("  Attic  ");
  QTest::keyClick(name, Qt::Key_Return);
  world.settle();
  expected.deviceName = "Attic";
  EXPECT_EQ(settings(), expected) << "only the name changed";
  EXPECT_EQ(name->text(), "Attic");
  name->setText("   ");
  QTest::keyClick(name, Qt::Key_Return);
  world.settle();
  EXPECT_EQ(name->text(), "   ") << "a blank name is not sent and stays as typed";

  auto* icon = control<QAbstractButton>(L10n::settingsGeneralShowIcon());
  auto* keepRunning = control<QAbstractButton>(L10n::settingsGeneralKeepRunning());
  kit::model::Preferences& preferences = world.model().preferences();
  // Keep running is switched on first, so that the next click can be seen to clear it and not
  // merely to find it off.
  preferences.setKeepRunning(true);
  world.settle();
  icon->click();
  world.settle();
  EXPECT_FALSE(preferences.showMenuBarIcon().get());
  EXPECT_FALSE(keepRunning->isChecked());
  EXPECT_FALSE(keepRunning->isEnabled());
  icon->click();
  world.settle();
  EXPECT_TRUE(keepRunning->isEnabled());
  // Bringing the icon back enables the switch but does not restore its earlier value.
  EXPECT_FALSE(keepRunning->isChecked());

  control<QAbstractButton>(L10n::macAppearanceDark())->click();
  // There is no settling between the click and this check: a preference changes within the click,
  // without a round trip to the service.
  EXPECT_EQ(preferences.appearance().get(), "dark");
  control<QAbstractButton>(L10n::macAppearanceSystem())->click();
  EXPECT_EQ(preferences.appearance().get(), "system");

  EXPECT_EQ(findByName(shown.get(), qtext(L10n::settingsUpdatesTitle())), nullptr) << "no updater, no group";
  EXPECT_EQ(findByName(shown.get(), qtext(L10n::settingsCountUse())), nullptr);
}

TEST_F(SettingsPageTest, OpenAtLoginWritesTheAutostartEntryAndFlipsBackWhenItCannot) {
  QTemporaryDir config;
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  // The autostart entry goes below this variable's folder, so pointing it at a temporary one keeps
  // the test away from the real login items of whoever runs it.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  page(base::SettingsSection::general);
  auto* login = control<QAbstractButton>(L10n::settingsGeneralOpenAtLogin());
  EXPECT_FALSE(login->isChecked());
  login->click();
  world.settle();
  EXPECT_TRUE(login->isChecked());
  EXPECT_TRUE(settings::LoginItem::forThisUser().isEnabled());
  login->click();
  world.settle();
  EXPECT_FALSE(login->isChecked());
  // Switching off removes the file itself; an entry that stayed behind marked as disabled would
  // fail here.
  EXPECT_FALSE(std::filesystem::exists(settings::LoginItem::forThisUser().file()));
  // A file where the autostart folder should be: the entry cannot be written.
  ASSERT_TRUE(QDir(config.path() + "/autostart").removeRecursively());
  // Opening for writing and closing at once leaves an empty file with the folder's name, so the
  // folder can no longer be created there.
  QFile blocker(config.path() + "/autostart");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  login->click();
  world.settle();
  EXPECT_FALSE(login->isChecked()) << "a refused registration shows the real state";
  // The environment belongs to the whole process, so the earlier value is put back for the tests
  // that run later.
  qputenv("XDG_CONFIG_HOME", saved);
}

// Reports itself available, which makes the updates group appear, and counts the two calls the
// page can make. The checking flag and the available version come from the base class, and the
// test sets them directly.
struct TestUpdates : base::UpdatesService {
  bool isAvailable() const override { return true; }
  std::string siteName() const override { return "updates.test"; }
  void checkNow() override { ++checks; }
  void showAvailable() override { ++shownAlerts; }
  int checks = 0;
  int shownAlerts = 0;
};

// The identifier and the on switch are inherited, so the test can fill in the first and watch the
// second.
struct TestCount : base::InstallCountService {
  bool isAvailable() const override { return true; }
  std::string siteName() const override { return "count.test"; }
};

TEST_F(SettingsPageTest, GeneralShowsUpdatesAndTheInstallCountWhenTheShellHasThem) {
  TestUpdates updates;
  TestCount count;
  // The identifier is set and both services are registered before the page is built, so the groups
  // are there from the start.
  count.install.set("A1B2");
  world.context().setUpdates(updates);
  world.context().setInstallCount(count);
  page(base::SettingsSection::general);
  // The notes name the site each one asks, as configured.
  EXPECT_NE(findByName(shown.get(), qtext(L10n::settingsUpdatesHelp("updates.test"))), nullptr);
  EXPECT_NE(findByName(shown.get(), qtext(L10n::settingsCountHelp("count.test"))), nullptr);
  auto* checkNow = control<QPushButton>(L10n::settingsUpdatesCheckNow());
  checkNow->click();
  EXPECT_EQ(updates.checks, 1);
  updates.isChecking.set(true);
  world.settle();
  EXPECT_FALSE(checkNow->isEnabled());
  updates.isChecking.set(false);
  // A known version replaces the check button with the update button, which asks the service to
  // show its alert.
  updates.availableVersion.set("2.0");
  world.settle();
  EXPECT_FALSE(checkNow->isVisible());
  control<QPushButton>(L10n::settingsUpdatesUpdateNow())->click();
  EXPECT_EQ(updates.shownAlerts, 1);
  EXPECT_NE(findByName(shown.get(), qtext(L10n::updateAvailable("2.0"))), nullptr);

  auto* use = control<QAbstractButton>(L10n::settingsCountUse());
  QWidget* id = findByName(shown.get(), qtext(L10n::settingsCountId()));
  EXPECT_TRUE(use->isChecked());
  ASSERT_NE(id, nullptr);
  use->click();
  world.settle();
  EXPECT_FALSE(count.isOn.get());
  // The row around the identifier is checked, because hiding only the value would leave its label
  // standing alone.
  EXPECT_FALSE(id->parentWidget()->isVisible()) << "the identifier goes with the count";
  // The page watches the two local services, which end with this function, while the fixture would
  // keep the page until later. It has to go first.
  shown.reset();
}

TEST_F(SettingsPageTest, NetworkSendsOneFieldPerControlAndAsksBeforeOpeningThePort) {
  page(base::SettingsSection::network);
  kit::protocol::Settings expected = settings();
  control<QAbstractButton>(L10n::settingsNetworkVisible())->click();
  world.settle();
  expected.lanVisible = false;
  EXPECT_EQ(settings(), expected);
  EXPECT_NE(findByName(shown.get(), qtext(L10n::errorLocalNetworkMac())), nullptr);

  auto* port = control<QLineEdit>(L10n::settingsNetworkPort());
  EXPECT_EQ(port->text(), "47470");
  // A refused port puts the stored one back into the field, unlike a blank device name, which
  // stays as typed.
  port->setText("80");
  QTest::keyClick(port, Qt::Key_Return);
  world.settle();
  EXPECT_EQ(port->text(), "47470");
  EXPECT_EQ(settings(), expected);
  // Spaces around the number are accepted, so this is sent as 50000.
  port->setText(" 50000 ");
  QTest::keyClick(port, Qt::Key_Return);
  world.settle();
  expected.listenPort = 50000;
  EXPECT_EQ(settings(), expected);

  auto* mapping = control<QAbstractButton>(L10n::settingsNetworkPortMapping());
  ASSERT_TRUE(mapping->isEnabled());
  mapping->click();
  world.settle();
  QMessageBox* prompt = alert("portMappingPrompt");
  ASSERT_NE(prompt, nullptr);
  // Cancel is the default button, so pressing Return by reflex does not open the port.
  EXPECT_EQ(prompt->defaultButton()->text(), qtext(L10n::commonCancel()));
  // Looks for a backslash followed by the letter n, which would mean that an escape from the text
  // source reached the user instead of a line break.
  EXPECT_FALSE(prompt->informativeText().contains("\\n"));
  answer(prompt, L10n::commonCancel());
  EXPECT_FALSE(mapping->isChecked());
  EXPECT_EQ(settings().portMappingEnabled, false);
  mapping->click();
  world.settle();
  // The prompt is looked up again, because the first one was answered and the second click opens
  // its own.
  answer(alert("portMappingPrompt"), L10n::portMappingConfirmOpen());
  EXPECT_TRUE(mapping->isChecked());
  EXPECT_EQ(settings().portMappingEnabled, true);

  auto* reachable = control<QAbstractButton>(L10n::settingsNetworkReachable());
  EXPECT_TRUE(reachable->isEnabled());
  world.run(world.model().setPairingService(false));
  EXPECT_FALSE(reachable->isEnabled()) << "nothing reaches this computer without the service";
}

TEST_F(SettingsPageTest, TheNetworkPagesDiagnosticsOpenOnceAndCloseWithDone) {
  page(base::SettingsSection::network);
  auto* open = control<QPushButton>(L10n::diagnosticsOpen());
  open->click();
  // The second click comes before anything has settled, so the page must already know that a sheet
  // is on its way.
  open->click();
  world.settle();
  const QList<QDialog*> sheets = host.findChildren<QDialog*>(QStringLiteral("DiagnosticsSheet"));
  ASSERT_EQ(sheets.size(), 1);
  EXPECT_TRUE(sheets.front()->isVisible());
  findByName<QPushButton>(sheets.front(), qtext(L10n::commonDone()))->click();
  world.settle();
  // Done must destroy the sheet, as a merely hidden one would still be found under the host.
  EXPECT_TRUE(host.findChildren<QDialog*>(QStringLiteral("DiagnosticsSheet")).isEmpty());
}

TEST_F(SettingsPageTest, ARefusedChangeLeavesTheControlOnTheOldValue) {
  page(base::SettingsSection::transfers);
  auto* keepDates = control<QAbstractButton>(L10n::settingsTransfersKeepDates());
  ASSERT_TRUE(keepDates->isChecked());
  // Arms the service to refuse the next settings change. The click flips the switch by itself, so
  // the page has to put it back, and the refusal has to reach the model's problem.
  world.service().refuseNext("update_settings", {"invalid", "no"});
  keepDates->click();
  world.settle();
  EXPECT_TRUE(keepDates->isChecked());
  EXPECT_TRUE(world.model().problem.get().has_value());
}

TEST_F(SettingsPageTest, TransfersSendsLimitsAsNullForNoLimitAndConfirmsReplace) {
  page(base::SettingsSection::transfers);
  kit::protocol::Settings expected = settings();
  auto* sending = control<QComboBox>(L10n::settingsTransfersLimitUp());
  // The entry is chosen by the text the shared formatter gives for 1048576 bytes per second, so
  // the test does not depend on the wording.
  choose(sending, qtext(kit::strings::Texts::speed(1048576)));
  expected.sendLimitBps = 1048576;
  EXPECT_EQ(settings(), expected);
  EXPECT_EQ(sending->currentText(), qtext(kit::strings::Texts::speed(1048576)));
  choose(sending, qtext(L10n::macLimitNone()));
  // No limit is an empty optional, not zero.
  expected.sendLimitBps.reset();
  EXPECT_EQ(settings(), expected);

  auto* largest = control<QComboBox>(L10n::settingsReceivingMaxSize());
  choose(largest, qtext(L10n::macLimitNone()));
  expected.autoAcceptMaxBytes.reset();
  EXPECT_EQ(settings(), expected);

  auto* collision = control<QComboBox>(L10n::settingsTransfersCollision());
  choose(collision, qtext(L10n::settingsTransfersCollisionAsk()));
  EXPECT_TRUE(world.model().preferences().askCollision().get());
  EXPECT_EQ(settings(), expected) << "Ask is the application's own";
  // Choosing Replace while Ask is on takes two effects apart. Even when the confirmation is
  // cancelled the Ask preference is cleared, and the box falls back to Keep both, the rule the
  // service still holds.
  choose(collision, qtext(L10n::settingsTransfersCollisionReplace()));
  answer(alert("replaceConfirmation"), L10n::commonCancel());
  EXPECT_FALSE(world.model().preferences().askCollision().get());
  EXPECT_EQ(settings(), expected);
  EXPECT_EQ(collision->currentText(), qtext(L10n::settingsTransfersCollisionKeepBoth()));
  choose(collision, qtext(L10n::settingsTransfersCollisionReplace()));
  answer(alert("replaceConfirmation"), L10n::settingsTransfersCollisionReplace());
  expected.collisionRule = "overwrite";
  EXPECT_EQ(settings(), expected);

  auto* ask = control<QAbstractButton>(L10n::settingsTransfersAskBeforeReceiving());
  ask->click();
  world.settle();
  expected.askBeforeReceiving = false;
  EXPECT_EQ(settings(), expected);
  // Accepting automatically from trusted devices is an exception to asking, so it has nothing to
  // act on once asking is off.
  EXPECT_FALSE(control<QAbstractButton>(L10n::settingsReceivingAutoAcceptTrusted())->isEnabled());
}

TEST_F(SettingsPageTest, TransfersShowsDefaultsWithoutSettings) {
  // The settings are emptied before the page is built, so each control must show a fallback of its
  // own. The settings helper may not be called in this test, as it would dereference the empty
  // value.
  world.model().settings.set(std::nullopt);
  page(base::SettingsSection::transfers);
  EXPECT_EQ(control<QComboBox>(L10n::settingsQueueRetention())->currentText(),
            qtext(L10n::settingsQueueRetentionForever()));
  EXPECT_EQ(control<QComboBox>(L10n::settingsQueueInterval())->currentText(), qtext(L10n::settingsQueueInterval10m()));
  EXPECT_TRUE(control<QAbstractButton>(L10n::settingsTransfersAskBeforeReceiving())->isChecked());
  EXPECT_TRUE(control<QAbstractButton>(L10n::settingsReceivingAutoAcceptTrusted())->isEnabled());
  EXPECT_EQ(control<QComboBox>(L10n::settingsReceivingMaxSize())->currentText(), qtext(L10n::macLimitNone()));
  EXPECT_EQ(control<QComboBox>(L10n::macParallel())->currentText(), "4");
  EXPECT_EQ(control<QComboBox>(L10n::settingsTransfersLimitDown())->currentText(), qtext(L10n::macLimitNone()));
  EXPECT_TRUE(control<QAbstractButton>(L10n::settingsTransfersKeepDates())->isChecked());
  // The button exists but is hidden, since without settings there is no chosen folder to go back
  // from.
  EXPECT_FALSE(findByName(shown.get(), qtext(L10n::deviceReceiveDirUseDefault()))->isVisible());
}

TEST_F(SettingsPageTest, PrivacyAsksBeforeTurningTheHistoryOffAndClosesThePanelForAReset) {
  page(base::SettingsSection::privacy);
  auto* retention = control<QComboBox>(L10n::settingsPrivacyHistory());
  EXPECT_EQ(retention->currentText(), qtext(settings::retentionText("30d")));
  choose(retention, qtext(L10n::settingsPrivacyHistoryDays(7)));
  EXPECT_EQ(settings().historyRetention, "7d");
  // The confirmation is about losing history, so the test first makes sure that there is some.
  ASSERT_GT(world.model().historyCount(), 0) << "the demo has finished transfers";
  choose(retention, qtext(L10n::settingsPrivacyHistoryOff()));
  answer(alert("historyOffConfirmation"), L10n::commonCancel());
  EXPECT_EQ(settings().historyRetention, "7d");
  // The box was not moved by the choice alone, so after Cancel it must still show the seven days
  // the service holds.
  EXPECT_EQ(retention->currentText(), qtext(L10n::settingsPrivacyHistoryDays(7)));
  choose(retention, qtext(L10n::settingsPrivacyHistoryOff()));
  answer(alert("historyOffConfirmation"), L10n::settingsPrivacyHistoryOffConfirm());
  EXPECT_EQ(settings().historyRetention, "off");
  EXPECT_TRUE(control<QPushButton>(L10n::settingsDevicesRemoveAll())->isEnabled()) << "the demo has paired devices";
  // The page stands alone here, so the router is opened by hand; otherwise the final check would
  // pass without the reset having closed anything.
  world.router().show(base::SettingsSection::privacy);
  control<QPushButton>(L10n::settingsPrivacyReset())->click();
  world.settle();
  EXPECT_FALSE(world.router().isOpen.get());
}

}  // namespace
}  // namespace marn::ui::test
