// The settings panel by keyboard and screen reader: every switch of every page operated by
// the action a screen reader calls and by the keyboard reaches the model (the switch moves
// only when the model does); pickers are named by their row; Tab stays inside the card; the
// panel fades in and out, or not at all where the desktop asks for no motion.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/style.h"
#include "app/ui/settings/limit_pickers.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/settings/settings_panel.h"
#include "app/ui/settings/settings_sections.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;

// A desktop without a tray host that asks for no motion.
struct StillDesktop : base::DesktopService {
  // Set on construction, so a page or panel made with this desktop finds the wish in place from
  // the start.
  StillDesktop() { reduceMotion.set(true); }
  bool trayHostAvailable() const override { return false; }
};

// There are two ways in: page() shows one section by itself, for tests of its controls, and open()
// shows the whole panel over a host window, for tests of focus and fading. Both replace or track
// their widget here, and TearDown takes down whichever was used.
class SettingsAccessTest : public ::testing::Test {
protected:
  // The control of that kind with that name (its row's label bears the name too).
  template <typename T>
  T* named(const std::string& name) const {
    // The type is part of the search because the row's label answers to the same name as the
    // control.
    for (T* candidate : shown->findChildren<T*>()) {
      if (accessibleName(candidate) == qtext(name)) return candidate;
    }
    return nullptr;
  }

  void SetUp() override {
    // Preferences written during a test go to a temporary folder and not to the user's own, so
    // this has to come before the world starts.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    host.resize(1000, 700);
    // A control outside the panel that can take the focus. The tests use it to see whether the
    // keyboard escapes from the panel and where it returns on closing. The host owns it.
    behind = new QPushButton(QStringLiteral("Behind the panel"), &host);
    world.context().setWindow(&host);
    host.show();
    // Qt gives the keyboard focus only within an active window, and a test run may have no window
    // manager to activate one.
    QApplication::setActiveWindow(&host);
    world.start();
  }
  void TearDown() override {
    // The widgets go first, while the world they use is still there. The panel may already have
    // deleted itself, in which case its pointer is null and the delete does nothing.
    shown.reset();
    delete panel;
    world.settle();
    // The host is declared after the world and is destroyed before it, so the context must let go
    // of the window here.
    world.context().setWindow(nullptr);
    qputenv("XDG_CONFIG_HOME", saved);
  }

  QWidget* page(base::SettingsSection section) {
    // Made afresh at each call, so a page picks up the desktop and preferences in force at that
    // moment.
    shown.reset(settings::makeSettingsSectionPage(world.context(), section, nullptr));
    shown->resize(700, 1200);
    shown->show();
    world.settle();
    return shown.get();
  }
  QWidget* open(base::SettingsSection section) {
    // The section is chosen before the panel is made, so the panel comes up on it.
    world.router().show(section);
    panel = settings::makeSettingsPanel(world.context(), &host);
    panel->show();
    world.settle();
    return panel;
  }
  // Null when no fade is attached, which is how the tests recognise a desktop without motion.
  QPropertyAnimation* fade() const { return panel->findChild<QPropertyAnimation*>(QStringLiteral("fade")); }
  // Jumps to the end of the animation, which finishes it as if the time had passed, so no test
  // waits for a fade.
  static void finish(QPropertyAnimation* animation) { animation->setCurrentTime(animation->duration()); }

  // Read while the fixture is constructed, before SetUp changes the variable.
  QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  QTemporaryDir config;
  // Outlives the world, whose context may point at it.
  StillDesktop still;
  UiWorld world;
  QWidget host;
  QPushButton* behind = nullptr;
  std::unique_ptr<QWidget> shown;
  // Becomes null by itself when the panel is deleted, so the tests can ask whether a closing panel
  // is really gone.
  QPointer<QWidget> panel;
};

// What operating a switch does: it moves (the model changed and the switch followed), or it
// first asks in an alert whose confirming button is given.
struct SwitchCase {
  base::SettingsSection section;
  std::string label;
  // Left out for a switch that moves at once; otherwise the text of the button that has to be
  // pressed first.
  std::optional<std::string> confirm = std::nullopt;
};

TEST_F(SettingsAccessTest, EverySwitchReachesTheModelByTheScreenReadersActionAndByTheKeyboard) {
  world.model().preferences().setShowMenuBarIcon(true);
  const std::vector<SwitchCase> cases = {
      {base::SettingsSection::general, L10n::settingsGeneralShowIcon()},
      {base::SettingsSection::general, L10n::settingsGeneralKeepRunning()},
      {base::SettingsSection::general, L10n::settingsGeneralOpenAtLogin()},
      {base::SettingsSection::general, L10n::settingsNotificationsRequests()},
      {base::SettingsSection::general, L10n::settingsNotificationsCompleted()},
      {base::SettingsSection::general, L10n::settingsNotificationsAttention()},
      {base::SettingsSection::general, L10n::settingsNotificationsNames()},
      {base::SettingsSection::network, L10n::settingsNetworkVisible()},
      {base::SettingsSection::network, L10n::settingsNetworkLookNearby()},
      {base::SettingsSection::network, L10n::settingsNetworkReachable()},
      {base::SettingsSection::network, L10n::settingsNetworkPortMapping(), L10n::portMappingConfirmOpen()},
      {base::SettingsSection::network, L10n::settingsServiceEnabled()},
      {base::SettingsSection::transfers, L10n::settingsTransfersAskBeforeReceiving()},
      {base::SettingsSection::transfers, L10n::settingsReceivingAutoAcceptTrusted()},
      {base::SettingsSection::transfers, L10n::settingsReceivingAutoAcceptText()},
      {base::SettingsSection::transfers, L10n::settingsReceivingOpenFolder()},
      {base::SettingsSection::transfers, L10n::settingsTransfersKeepDates()},
      {base::SettingsSection::transfers, L10n::settingsTransfersKeepPartialOnCancel()},
      {base::SettingsSection::transfers, L10n::powerPreventSleep()},
  };
  // The privacy page has no entry in the table, and the comparison below therefore also checks
  // that it has no switch.
  for (const base::SettingsSection section : {base::SettingsSection::general, base::SettingsSection::network, base::SettingsSection::transfers,
                                        base::SettingsSection::privacy}) {
    page(section);
    QStringList onPage;
    for (base::FollowCheckBox* found : shown->findChildren<base::FollowCheckBox*>()) onPage << found->accessibleName();
    QStringList listed;
    for (const SwitchCase& probe : cases) {
      if (probe.section == section) listed << qtext(probe.label);
    }
    // Sorted because only the names matter, not their order. A switch added to a page without a
    // line in the table fails here and so cannot miss the checks below.
    onPage.sort();
    listed.sort();
    EXPECT_EQ(onPage, listed) << "the table names every switch of page " << static_cast<int>(section);

    for (const SwitchCase& probe : cases) {
      if (probe.section != section) continue;
      SCOPED_TRACE(probe.label);
      auto* control = named<base::FollowCheckBox>(probe.label);
      ASSERT_NE(control, nullptr);
      ASSERT_TRUE(control->isEnabled()) << "the demo world unlocks every switch";
      // The checks are relative to this, so it does not matter whether a switch starts on or off.
      const bool before = control->isChecked();
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
      ASSERT_TRUE(face && face->actionInterface());
      ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
      // Goes through the accessibility interface, as a screen reader would, and not through a
      // click, so a switch that answers only to the mouse fails.
      face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      world.settle();
      if (probe.confirm) {
        EXPECT_EQ(control->isChecked(), before) << "nothing moves before the answer";
        QMessageBox* alert = nullptr;
        // The alert belongs to the host window and not to the page. An earlier one may still exist
        // hidden, so the visible one is taken.
        for (QMessageBox* box : host.findChildren<QMessageBox*>()) {
          if (box->isVisible()) alert = box;
        }
        ASSERT_NE(alert, nullptr);
        for (QAbstractButton* button : alert->buttons()) {
          if (button->text() == qtext(*probe.confirm)) button->click();
        }
        world.settle();
      }
      // The switch follows the model and does not move on its own, so its new position shows that
      // the change went all the way there and back.
      EXPECT_EQ(control->isChecked(), !before) << "the screen reader's Toggle";
      control->setFocus();
      // The second change undoes the first and leaves the model as it was for the next switch. No
      // alert is answered here, so even the switch that asks must go back without a question.
      QTest::keyClick(control, Qt::Key_Space);
      world.settle();
      EXPECT_EQ(control->isChecked(), before) << "Space";
    }
  }
}

TEST_F(SettingsAccessTest, TheAppearanceChoicesFollowThePreferenceHoweverTheyArePicked) {
  page(base::SettingsSection::general);
  kit::model::Preferences& preferences = world.model().preferences();
  auto* dark = named<QPushButton>(L10n::macAppearanceDark());
  auto* system = named<QPushButton>(L10n::macAppearanceSystem());
  ASSERT_TRUE(dark && system);
  QAccessible::queryAccessibleInterface(dark)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  world.settle();
  // The preference is checked as well as the buttons, since the buttons are only meant to mirror
  // it.
  EXPECT_EQ(preferences.appearance().get(), "dark");
  EXPECT_TRUE(dark->isChecked());
  EXPECT_FALSE(system->isChecked());
  // Unpicking the shown choice picks nothing else.
  QAccessible::queryAccessibleInterface(dark)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  world.settle();
  // The choices act like radio buttons: a second toggle on the chosen one neither clears it nor
  // falls back to another.
  EXPECT_EQ(preferences.appearance().get(), "dark");
  EXPECT_TRUE(dark->isChecked());
  system->setFocus();
  QTest::keyClick(system, Qt::Key_Space);
  world.settle();
  EXPECT_EQ(preferences.appearance().get(), "system");
  EXPECT_FALSE(dark->isChecked());
  // The choice reaches the look of the whole application, so a fixed one is set before the next
  // test runs.
  base::applyAppearance(base::Appearance::light);
}

TEST_F(SettingsAccessTest, PickersAreNamedByTheirRowAndTheKeyboardSendsTheirChange) {
  for (const base::SettingsSection section : {base::SettingsSection::general, base::SettingsSection::network, base::SettingsSection::transfers,
                                        base::SettingsSection::privacy}) {
    page(section);
    for (QComboBox* picker : shown->findChildren<QComboBox*>()) {
      // The label is looked for within the picker's own row, so each picker is compared with the
      // text that stands beside it.
      const QLabel* row = picker->parentWidget()->findChild<QLabel*>(QStringLiteral("rowLabel"));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(accessibleName(picker), row->text()) << "not " << picker->currentText().toStdString();
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(picker);
      // The current choice belongs in the value. If it served as the name, a screen reader would
      // say what is chosen but not what for.
      EXPECT_EQ(face->text(QAccessible::Value), picker->currentText());
      EXPECT_EQ(face->role(), QAccessible::ComboBox);
    }
  }

  page(base::SettingsSection::transfers);
  auto* interval = named<QComboBox>(L10n::settingsQueueInterval());
  auto* upload = named<QComboBox>(L10n::settingsTransfersLimitUp());
  ASSERT_TRUE(interval && upload);
  // The choice below it is the one for "1h", so a single press of Down moves the index by one and
  // sends exactly that to the settings.
  const int before = interval->currentIndex();
  interval->setFocus();
  QTest::keyClick(interval, Qt::Key_Down);
  world.settle();
  EXPECT_EQ(interval->currentIndex(), before + 1);
  EXPECT_EQ(world.model().settings.get()->checkInterval, std::optional<std::string>("1h"));

  // A refused change leaves the picker where the model is, however it was made.
  world.service().refuseNext("update_settings", {"invalid", "no"});
  upload->setFocus();
  QTest::keyClick(upload, Qt::Key_Down);
  world.settle();
  // The key first moves the picker off this entry. With the change refused the model still has no
  // limit, and the picker has to return to it.
  EXPECT_EQ(upload->currentText(), qtext(L10n::macLimitNone()));
  EXPECT_FALSE(world.model().settings.get()->sendLimitBps.has_value());
}

TEST_F(SettingsAccessTest, TabGoesRoundTheCardOfEveryPageAndNeverBehindIt) {
  for (const base::SettingsSection section : {base::SettingsSection::general, base::SettingsSection::network, base::SettingsSection::transfers,
                                        base::SettingsSection::privacy, base::SettingsSection::about}) {
    SCOPED_TRACE(static_cast<int>(section));
    open(section);
    // The panel itself holds the focus after opening, not one of its controls, so the first Tab
    // leads to the first control.
    ASSERT_EQ(QApplication::focusWidget(), panel.data());
    // Shift+Tab takes its own way through the focus chain, so both directions are walked.
    for (const Qt::KeyboardModifiers direction : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
      std::vector<QWidget*> visited;
      // Bounded: a cycle shows within as many steps as the panel has widgets.
      const int bound = static_cast<int>(panel->findChildren<QWidget*>().size()) + 2;
      for (int step = 0; step < bound; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, direction);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now && panel->isAncestorOf(now)) << "the focus left the card at step " << step << " for "
                                                     << (now ? now->metaObject()->className() : "nothing");
        // Reaching the first visited control again closes the circle. If that never happens, the
        // loop runs out at its bound and the comparison with the first one below fails.
        if (!visited.empty() && now == visited.front()) break;
        visited.push_back(now);
      }
      EXPECT_GE(visited.size(), 3u) << "Tab goes round several controls";
      EXPECT_EQ(QApplication::focusWidget(), visited.front()) << "and comes back to the first";
    }
    EXPECT_FALSE(behind->hasFocus());
    // Clears the pointer too, so the next section gets a panel of its own.
    delete panel;
  }
}

TEST_F(SettingsAccessTest, ThePanelFadesInAndOutOrNotAtAllWhereTheDesktopAsksForNoMotion) {
  // Gives the panel something to hand the focus back to when it closes.
  behind->setFocus();
  world.settle();
  open(base::SettingsSection::general);
  QPropertyAnimation* in = fade();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->duration(), 150);
  EXPECT_EQ(in->easingCurve().type(), QEasingCurve::OutCubic);
  EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect()), nullptr);
  // Finishing the fade is what takes the opacity effect away; left in place, it would keep the
  // card drawn through it.
  finish(in);
  world.settle();
  EXPECT_EQ(panel->graphicsEffect(), nullptr) << "nothing stands between the card and the screen once shown";

  settings::closeSettingsPanel(panel);
  ASSERT_FALSE(panel.isNull()) << "it fades out first";
  EXPECT_TRUE(behind->hasFocus()) << "the keyboard goes back at once";
  // While it fades the panel is still on top, so clicks have to pass through to what lies behind.
  EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
  QPropertyAnimation* out = fade();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->endValue().toDouble(), 0.0);
  finish(out);
  world.settle();
  // The panel deletes itself once the fade has ended, after the event loop has had its turn.
  EXPECT_TRUE(panel.isNull());

  // Without a control to go back to, the keyboard leaves the panel all the same.
  open(base::SettingsSection::general);
  finish(fade());
  // Moves the focus from the panel to a control inside it, the case in which a closing panel could
  // keep the keyboard.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(panel->isAncestorOf(QApplication::focusWidget()));
  // The control that would get the focus back can no longer take it.
  behind->hide();
  settings::closeSettingsPanel(panel);
  // Either nothing has the focus or something outside the panel does; both are fine as long as
  // keys no longer reach a panel that is going away.
  EXPECT_TRUE(!QApplication::focusWidget() || !panel->isAncestorOf(QApplication::focusWidget()));
  finish(fade());
  world.settle();

  world.context().setDesktop(still);
  open(base::SettingsSection::general);
  // With no motion wanted there is neither an animation nor an effect, and closing needs no fade
  // to be finished before the panel is gone.
  EXPECT_EQ(fade(), nullptr);
  EXPECT_EQ(panel->graphicsEffect(), nullptr);
  settings::closeSettingsPanel(panel);
  world.settle();
  EXPECT_TRUE(panel.isNull());
}

TEST_F(SettingsAccessTest, WithoutATrayHostTheIconSwitchSaysSo) {
  page(base::SettingsSection::general);
  // The ordinary test desktop has a tray host, so the note must not be there. This gives the
  // second half its contrast.
  EXPECT_EQ(findByName(shown.get(), qtext(L10n::settingsGeneralNoTrayHost())), nullptr);
  world.context().setDesktop(still);
  // The page is made again because the desktop was changed after the first one was built.
  page(base::SettingsSection::general);
  auto* icon = named<base::FollowCheckBox>(L10n::settingsGeneralShowIcon());
  ASSERT_NE(icon, nullptr);
  // The note is attached to the switch as its description, so a screen reader gives it along with
  // the name.
  EXPECT_EQ(icon->accessibleDescription(), qtext(L10n::settingsGeneralNoTrayHost()));
  bool beside = false;
  // The same sentence must also be on the screen, for those who do not use a screen reader.
  for (QLabel* label : icon->parentWidget()->findChildren<QLabel*>()) beside = beside || label->text() == icon->accessibleDescription();
  EXPECT_TRUE(beside) << "the note is in the switch's row";
  shown.reset();
}

}  // namespace
}  // namespace marn::ui::test
