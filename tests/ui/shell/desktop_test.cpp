// The desktop presence: the status item's pictures, its animation and menu, the menu bar, the
// about and welcome windows, and the last window when no panel shows a status item.
#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/sheet.h"
#include "app/ui/base/style.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/shell/about_window.h"
#include "app/ui/shell/app_menus.h"
#include "app/ui/shell/status_item.h"
#include "app/ui/shell/status_item_icon.h"
#include "app/ui/shell/status_menu.h"
#include "app/ui/shell/welcome_window.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/shell_world.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using IconPicture = kit::strings::MenuBarState::Picture;
using kit::strings::L10n;

// The coverage of the picture at a point of the 18-point grid.
int iconAlphaAt(const QImage& image, double x, double y) {
  const double scale = image.width() / 18.0;
  return qAlpha(image.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale)));
}

TEST(StatusItemIconTest, DrawsTheStrokeTheDotAndTheWaitingOutlineAtEveryRatio) {
  uiApplication();
  struct Probe {
    const char* what;
    IconPicture picture;
    std::optional<double> phase;
    bool attention;
    bool resting;
    double x, y;
    int minAlpha, maxAlpha;
  };
  // The middle of the link line lies at (9, 9); the dot's centre at (3.8, 3.8); the inside of
  // the upper-right square at (13.1, 4.9); (9.9, 8.1) lies on the line past where waiting stops.
  const std::vector<Probe> probes{
      {"frame 0: no stroke, only the dimmed line", IconPicture::sending, 0.0, false, false, 9, 9, 70, 110},
      {"frame 11: no stroke either", IconPicture::sending, 1.0, false, false, 9, 9, 70, 110},
      {"half way the stroke covers the middle", IconPicture::sending, 0.5, false, false, 9, 9, 250, 255},
      {"receiving runs the same stroke at half way", IconPicture::receiving, 0.5, false, false, 9, 9, 250, 255},
      {"resting draws the line solid", IconPicture::sending, std::nullopt, false, true, 9, 9, 250, 255},
      {"idle line is solid", IconPicture::idle, std::nullopt, false, false, 9, 9, 250, 255},
      {"the attention dot", IconPicture::idle, std::nullopt, true, false, 3.8, 3.8, 250, 255},
      {"no dot without attention", IconPicture::idle, std::nullopt, false, false, 3.8, 3.8, 0, 0},
      {"idle upper square is filled", IconPicture::idle, std::nullopt, false, false, 13.1, 4.9, 250, 255},
      {"waiting upper square is only outlined", IconPicture::waiting, std::nullopt, false, false, 13.1, 4.9, 0, 0},
      {"waiting line stops short", IconPicture::waiting, std::nullopt, false, false, 9.9, 8.1, 0, 40},
      {"where the idle line goes on", IconPicture::idle, std::nullopt, false, false, 9.9, 8.1, 250, 255},
  };
  for (const int pixels : {18, 27, 36, 54}) {
    for (const Probe& probe : probes) {
      // Between the short line's end and the outline there is less than a pixel below 3×.
      if (probe.picture == IconPicture::waiting && probe.x < 10 && pixels < 54) continue;
      const QImage image =
          shell::StatusItemIcon::draw(probe.picture, probe.phase, probe.attention, probe.resting, Qt::black, pixels);
      const int alpha = iconAlphaAt(image, probe.x, probe.y);
      EXPECT_GE(alpha, probe.minAlpha) << probe.what << " at " << pixels << " px";
      EXPECT_LE(alpha, probe.maxAlpha) << probe.what << " at " << pixels << " px";
    }
  }
  EXPECT_EQ(shell::StatusItemIcon::key(IconPicture::sending, 5.0 / 11, false, false), "sending-45-false-false");
  EXPECT_EQ(shell::StatusItemIcon::key(IconPicture::waiting, std::nullopt, true, true), "waiting-none-true-true");

  const QIcon icon = shell::StatusItemIcon::image(IconPicture::receiving, 0.25, true, false, Qt::black);
  (void)icon.pixmap(18, 18);
  const int drawn = shell::StatusItemIcon::drawings();
  (void)shell::StatusItemIcon::image(IconPicture::receiving, 0.251, true, false, Qt::black).pixmap(18, 18);
  EXPECT_EQ(shell::StatusItemIcon::drawings(), drawn) << "the same key at the same size is drawn once";
}

class StatusItemTest : public ::testing::Test {
protected:
  void setActivity(std::int64_t sending, std::int64_t receiving, std::int64_t queued) {
    kit::protocol::Activity activity = kit::protocol::Activity::idle();
    activity.sending = sending;
    activity.receiving = receiving;
    activity.queued = queued;
    world.model().activity.set(activity);
    world.settle();
  }
  std::unique_ptr<shell::StatusItem> make(bool reduceMotion) {
    return std::make_unique<shell::StatusItem>(world.context(),
                                        shell::StatusItem::Hooks{{[] {}, [] {}}, [reduceMotion] { return reduceMotion; }});
  }

  UiWorld world;
};

TEST_F(StatusItemTest, AnimatesTwentyFourFramesWhileMovingAndStopsWhenStill) {
  setActivity(1, 0, 0);
  auto item = make(false);
  EXPECT_TRUE(item->animating());
  EXPECT_EQ(item->frame(), 1);
  EXPECT_EQ(item->pictureKey(), "sending-9-false-false");
  for (int i = 0; i < 10; ++i) item->advance();
  EXPECT_EQ(item->frame(), 11);
  EXPECT_EQ(item->pictureKey(), "sending-100-false-false");
  item->advance();
  EXPECT_EQ(item->pictureKey(), "sending-none-false-true");
  for (int i = 0; i < 12; ++i) item->advance();
  EXPECT_EQ(item->frame(), 0);
  EXPECT_EQ(item->pictureKey(), "sending-0-false-false");

  for (int i = 0; i < 5; ++i) item->advance();
  setActivity(0, 1, 0);
  EXPECT_TRUE(item->animating()) << "a change of direction keeps the timer";
  EXPECT_GE(item->frame(), 5) << "and its frame count (a new timer starts at frame 1)";
  item->advance();
  EXPECT_EQ(item->pictureKey().rfind("receiving-", 0), 0u) << item->pictureKey();

  setActivity(0, 0, 0);
  EXPECT_FALSE(item->animating());
  EXPECT_EQ(item->pictureKey(), "idle-none-false-false");
  EXPECT_EQ(item->tray()->toolTip(), qtext(L10n::trayTipIdle()));
}

TEST_F(StatusItemTest, ReducedMotionShowsTheStillHalfWayPictureWithoutATimer) {
  setActivity(0, 2, 0);
  auto item = make(true);
  EXPECT_FALSE(item->animating());
  EXPECT_EQ(item->pictureKey(), "receiving-50-false-false");
  setActivity(3, 0, 0);
  EXPECT_FALSE(item->animating());
  EXPECT_EQ(item->pictureKey(), "sending-50-false-false");
}

TEST_F(StatusItemTest, ATooltipOnlyChangeKeepsThePicture) {
  setActivity(0, 0, 1);
  auto item = make(false);
  EXPECT_FALSE(item->animating()) << "waiting never animates";
  const qint64 picture = item->tray()->icon().cacheKey();
  const QString tip = item->tray()->toolTip();
  setActivity(0, 0, 2);
  EXPECT_NE(item->tray()->toolTip(), tip);
  EXPECT_EQ(item->tray()->toolTip(), qtext(L10n::trayTipWaiting(2)));
  EXPECT_EQ(item->tray()->icon().cacheKey(), picture);
}

// An update checker that applies, driven by the test.
class ApplyingUpdates : public base::UpdatesService {
public:
  bool isAvailable() const override { return true; }
  void checkNow() override { ++checks; }
  void showAvailable() override { ++shown; }
  int checks = 0;
  int shown = 0;
};

std::vector<QString> menuTexts(const QMenu& menu) {
  std::vector<QString> found;
  for (const QAction* action : menu.actions()) {
    if (!action->isSeparator()) found.push_back(action->text());
  }
  return found;
}

QAction* menuActionNamed(const QWidget& menu, const std::string& text) {
  for (QAction* action : menu.findChildren<QAction*>()) {
    if (action->text() == qtext(text)) return action;
  }
  for (QAction* action : menu.actions()) {
    if (action->text() == qtext(text)) return action;
  }
  return nullptr;
}

kit::protocol::TransferInfo trayTransfer(std::string id, std::string state) {
  kit::protocol::TransferInfo info;
  info.transferId = std::move(id);
  info.direction = "send";
  info.deviceName = "Anna & Co";
  info.state = std::move(state);
  info.totalBytes = 1000;
  info.bytesDone = 450;
  return info;
}

TEST(StatusMenuTest, ShowsTheStatusOrUpToThreeTransfersAndTheCommandsByPhase) {
  UiWorld world;
  QMenu menu;
  int quits = 0;
  shell::fillStatusMenu(menu, world.context(), {[] {}, [&quits] { ++quits; }});
  std::vector<QString> shown = menuTexts(menu);
  EXPECT_EQ(shown.front(), qtext(L10n::trayIdle()));
  EXPECT_FALSE(menu.actions().front()->isEnabled()) << "status rows are text, not commands";
  EXPECT_EQ(menuActionNamed(menu, L10n::menuCheckUpdates()), nullptr) << "no updater, no update item";
  EXPECT_FALSE(menuActionNamed(menu, L10n::traySend())->isEnabled()) << "the core is not ready yet";

  world.model().phase.set(kit::model::CorePhase{kit::model::CorePhase::Ready{}});
  std::vector<kit::protocol::TransferInfo> five;
  for (int i = 0; i < 5; ++i) five.push_back(trayTransfer("t" + std::to_string(i), "transferring"));
  five[1].state = "paused";
  five.push_back(trayTransfer("q", "waiting_for_device"));
  world.model().transfers.set(five);
  world.model().offers.set({kit::protocol::Offer{}});
  ApplyingUpdates updates;
  world.context().setUpdates(updates);
  shell::fillStatusMenu(menu, world.context(), {[] {}, [&quits] { ++quits; }});
  shown = menuTexts(menu);
  const std::size_t active = world.model().transfersIn(kit::protocol::TransferList::active).size();
  ASSERT_GE(active, 4u);
  EXPECT_TRUE(shown[0].contains(QStringLiteral("Anna && Co"))) << shown[0].toStdString();
  EXPECT_EQ(shown[3], qtext(L10n::trayMore(static_cast<std::int64_t>(active - 3))));
  EXPECT_TRUE(menuActionNamed(menu, L10n::traySend())->isEnabled());
  QAction* check = menuActionNamed(menu, L10n::menuCheckUpdates());
  ASSERT_NE(check, nullptr);
  check->trigger();
  EXPECT_EQ(updates.checks, 1);

  updates.isChecking.set(true);
  shell::fillStatusMenu(menu, world.context(), {[] {}, [] {}});
  EXPECT_FALSE(menuActionNamed(menu, L10n::menuCheckUpdates())->isEnabled());
  updates.availableVersion.set("2.0");
  shell::fillStatusMenu(menu, world.context(), {[] {}, [&quits] { ++quits; }});
  QAction* install = menuActionNamed(menu, L10n::updateMenu("2.0"));
  ASSERT_NE(install, nullptr);
  install->trigger();
  EXPECT_EQ(updates.shown, 1);
  menuActionNamed(menu, L10n::trayQuit())->trigger();
  EXPECT_EQ(quits, 1);

  world.model().transfers.set({});
  shell::fillStatusMenu(menu, world.context(), {[] {}, [] {}});
  EXPECT_EQ(menuTexts(menu).front(), qtext(L10n::trayAttention(1))) << "offers come before the idle line";
}

TEST(AppMenusTest, ShortcutsUpdateItemAndPages) {
  UiWorld world;
  QMenuBar bar;
  int shows = 0;
  std::vector<QUrl> opened;
  shell::AppMenus menus(bar, world.context(), {[&shows] { ++shows; }, [] {}, [] {}, [&opened](const QUrl& url) { opened.push_back(url); }});
  const std::vector<std::pair<std::string, QString>> shortcuts{
      {L10n::toolbarAddDevice(), QStringLiteral("Ctrl+N")}, {L10n::sendChooseFiles(), QStringLiteral("Ctrl+O")},
      {L10n::sendChooseFolder(), QStringLiteral("Shift+Ctrl+O")}, {L10n::menuSettings(), QStringLiteral("Ctrl+,")},
      {L10n::trayQuit(), QStringLiteral("Ctrl+Q")}, {L10n::navDevices(), QStringLiteral("Ctrl+1")},
      {L10n::navTransfers(), QStringLiteral("Ctrl+2")}, {L10n::menuHelp(), QStringLiteral("Ctrl+?")},
      {L10n::menuSuggest(), QString()}, {L10n::menuContact(), QString()}, {L10n::menuAbout(), QString()},
  };
  for (const auto& [text, keys] : shortcuts) {
    QAction* action = menuActionNamed(bar, text);
    ASSERT_NE(action, nullptr) << text;
    EXPECT_EQ(action->shortcut(), QKeySequence(keys)) << text;
  }

  world.model().section.set(kit::model::SidebarItem{kit::protocol::TransferList::attention});
  menuActionNamed(bar, L10n::navDevices())->trigger();
  EXPECT_EQ(shows, 1) << "the window comes forward (reopened when closed)";
  EXPECT_EQ(world.model().section.get(), kit::model::SidebarItem{kit::model::SidebarItem::Devices{}});

  QAction* update = menuActionNamed(bar, L10n::menuCheckUpdates());
  ASSERT_NE(update, nullptr);
  EXPECT_FALSE(update->isVisible()) << "no updater, no update item";

  menuActionNamed(bar, L10n::menuContact())->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(shell::AppMenus::suggestionUrl("de").toString(), QStringLiteral("https://ondrix.example/de/ideas/new?app=marn"));
  EXPECT_EQ(shell::AppMenus::suggestionUrl("sv_SE").toString(), QStringLiteral("https://ondrix.example/ideas/new?app=marn"));
}

TEST(AppMenusTest, TheUpdateItemFollowsTheChecker) {
  UiWorld world;
  ApplyingUpdates updates;
  QMenuBar bar;
  // The menus are made before the shell hands in its update checker, as the shell does.
  shell::AppMenus menus(bar, world.context(), {[] {}, [] {}, [] {}, [](const QUrl&) {}});
  QAction* update = menuActionNamed(bar, L10n::menuCheckUpdates());
  ASSERT_NE(update, nullptr);
  EXPECT_FALSE(update->isVisible());
  world.context().setUpdates(updates);
  world.settle();
  EXPECT_TRUE(update->isVisible());
  EXPECT_TRUE(update->isEnabled());
  updates.isChecking.set(true);
  world.settle();
  EXPECT_FALSE(update->isEnabled());
  updates.isChecking.set(false);
  updates.availableVersion.set("3.1");
  world.settle();
  EXPECT_EQ(update->text(), qtext(L10n::updateMenu("3.1")));
  update->trigger();
  EXPECT_EQ(updates.shown, 1);
  EXPECT_EQ(updates.checks, 0);
}

TEST(AboutWindowTest, FixedWidthWrappedTaglineAndOnlyTheVersionSelectable) {
  UiWorld world;
  shell::AboutWindow about(world.context(), [](const QUrl&) {});
  about.show();
  world.settle();
  EXPECT_EQ(about.width(), 430);
  auto* tagline = about.findChild<QLabel*>(QStringLiteral("about-tagline"));
  ASSERT_NE(tagline, nullptr);
  EXPECT_LE(tagline->width(), 330);
  EXPECT_GT(tagline->height(), tagline->fontMetrics().height() * 3 / 2) << "wrapped onto several lines";
  EXPECT_GE(tagline->height(), tagline->heightForWidth(tagline->width())) << "never cut off";
  for (const QLabel* label : about.findChildren<QLabel*>()) {
    const bool selectable = label->textInteractionFlags() & Qt::TextSelectableByMouse;
    EXPECT_EQ(selectable, label->objectName() == QStringLiteral("about-version")) << label->text().toStdString();
  }
  EXPECT_NE(findByName(&about, qtext(L10n::aboutWhatsNew())), nullptr);
}

TEST(WelcomeWindowTest, OneWindowReusedSeenHoweverItIsLeftWithTheDiscoveryNotice) {
  ShellWorld world;
  shell::Desktop& desktop = world.shell().desktop();
  desktop.showWelcome();
  shell::WelcomeWindow* first = desktop.welcomeWindow();
  ASSERT_NE(first, nullptr);
  desktop.showWelcome();
  EXPECT_EQ(desktop.welcomeWindow(), first);
  settle();
  first->move(first->pos() + QPoint(40, 30));
  const QPoint moved = first->pos();

  auto* notice = first->findChild<QWidget*>(QStringLiteral("local-network-notice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible()) << "no status yet";
  kit::protocol::Status status;
  status.lanVisible = true;
  status.discoveryActive = false;
  world.model().status.set(status);
  settle();
  EXPECT_TRUE(notice->isVisible());
  status.discoveryActive = true;
  world.model().status.set(status);
  settle();
  EXPECT_FALSE(notice->isVisible());

  EXPECT_FALSE(world.model().preferences().welcomeShown().get());
  first->close();
  settle();
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(world.model().preferences().welcomeShown().get()) << "closing counts as seen";

  world.model().preferences().setWelcomeShown(false);
  desktop.showWelcome();
  settle();
  EXPECT_EQ(desktop.welcomeWindow(), first);
  EXPECT_EQ(first->pos(), moved) << "centred only when made";
  QTest::keyClick(first, Qt::Key_Return);
  settle();
  EXPECT_FALSE(first->isVisible()) << "Return presses Get Started";
  EXPECT_TRUE(world.model().preferences().welcomeShown().get());
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(WelcomeWindowTest, ADialogWithTheSettingsSwitchAReadableNoticeAndTheDiagnosticsBehindItsButton) {
  UiWorld world;
  world.start();
  shell::WelcomeWindow welcome(world.context(), [] {});
  welcome.show();
  settle();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&welcome)->role(), QAccessible::Dialog);

  auto* visible = findByName<base::FollowCheckBox>(&welcome, qtext(L10n::settingsNetworkVisible()));
  ASSERT_NE(visible, nullptr) << "the switch of the settings";
  const bool before = world.model().settings.get()->lanVisible;
  QAccessible::queryAccessibleInterface(visible)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  settle();
  EXPECT_EQ(world.model().settings.get()->lanVisible, !before);
  EXPECT_EQ(visible->isChecked(), !before);

  kit::protocol::Status status = *world.model().status.get();
  status.lanVisible = true;
  status.discoveryActive = false;
  world.model().status.set(status);
  settle();
  auto* denied = welcome.findChild<QLabel*>(QStringLiteral("local-network-denied"));
  ASSERT_TRUE(denied && denied->isVisible());
  for (const base::Appearance appearance : {base::Appearance::light, base::Appearance::dark}) {
    base::applyAppearance(appearance);
    settle();
    const double ratio =
        contrast(denied->palette().color(QPalette::WindowText), welcome.palette().color(QPalette::Window));
    EXPECT_GE(ratio, 4.5) << base::rawValue(appearance);
  }
  base::applyAppearance(base::Appearance::light);

  findByName<QPushButton>(&welcome, qtext(L10n::macOpenSystemSettings()))->click();
  settle();
  auto* sheet = welcome.findChild<base::Sheet*>(QStringLiteral("DiagnosticsSheet"));
  ASSERT_NE(sheet, nullptr) << "the diagnostics, over the welcome window";
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(world.router().isOpen.get()) << "not the settings";
  findByName<QPushButton>(sheet, qtext(L10n::commonDone()))->click();
  settle();
  EXPECT_EQ(welcome.findChild<base::Sheet*>(QStringLiteral("DiagnosticsSheet")), nullptr);
}

TEST(DesktopTest, TheStatusItemFollowsItsPreferenceAndTheLastWindowStaysWithoutATrayHost) {
  ShellWorld world(QDBusConnection(QStringLiteral("marn-no-bus")), false);
  world.shell().launch();
  settle();
  shell::Desktop& desktop = world.shell().desktop();
  world.model().preferences().setShowMenuBarIcon(true);
  settle();
  EXPECT_NE(desktop.statusItem(), nullptr);
  world.model().preferences().setShowMenuBarIcon(false);
  settle();
  EXPECT_EQ(desktop.statusItem(), nullptr);

  world.setTrayHost(false);
  world.model().preferences().setShowMenuBarIcon(true);
  world.model().preferences().setKeepRunning(true);
  world.shell().window().close();
  settle();
  EXPECT_EQ(world.shell().quit().state(), shell::QuitCoordinator::State::stopped)
      << "with no panel to find it again, closing the last window quits";
}

}  // namespace
}  // namespace marn::ui::test
