// The main window's frame: the detail by phase and section, the toolbar and its keyboard
// reach, the sidebar, the core state view, the error alert and which sheet shows.
#include <set>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/core_state_view.h"
#include "app/ui/main/main_window.h"
#include "app/ui/main/sidebar.h"
#include "app/ui/sheets/sheet_choice.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using kit::model::CorePhase;
using kit::model::SidebarItem;
using kit::protocol::TransferList;

// Runs the main window, and in places the core state view or the sheet choice alone, against a
// world that supplies the model, the service and the router. A test typically changes the model or
// clicks a widget, calls world.settle() so that the change goes through, then reads the outcome
// from the widgets or back from the model. Calling world.start() before open() gives a window over
// a started core; leaving it out, or setting the phase by hand, gives the core state view instead.
// The world outlives the window, since members are destroyed in reverse order and the window is
// built on the world's context.
class MainWindowTest : public ::testing::Test {
protected:
  void open() {
    // Only the quit hook does anything here; the other two stay empty. It captures this, so the
    // fixture must outlive the window.
    window = std::make_unique<main::MainWindow>(world.context(), main::MainWindow::Hooks{[this] { ++quits; }, {}, {}});
    window->show();
    world.settle();
  }

  UiWorld world;
  std::unique_ptr<main::MainWindow> window;
  // Counts calls of the quit hook, so a test can tell one quit from none or from two.
  int quits = 0;
};

// Begins with no started core, so the same window is seen both before and after world.start().
TEST_F(MainWindowTest, TheDetailFollowsThePhaseAndTheSection) {
  open();
  EXPECT_EQ(window->detailKind(), QStringLiteral("core"));
  for (const char* name : {"toolbar.addDevice", "toolbar.send"}) {
    SCOPED_TRACE(name);
    // The control is looked up by its localized text, so the loop's names serve only to pick the
    // string and to label a failure.
    QWidget* control = findByName(window.get(), qtext(std::string(name) == "toolbar.send" ? kit::strings::L10n::toolbarSend()
                                                                                        : kit::strings::L10n::toolbarAddDevice()));
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->isEnabled());
  }
  QWidget* status = findByName(window.get(), qtext(kit::strings::L10n::statusToolbarOff()));
  ASSERT_NE(status, nullptr) << "no status yet reads Not visible";

  // The section changes while the core is still off. The detail must not move yet, but the choice
  // has to be kept for the check after the start.
  world.model().section.set({TransferList::queued});
  world.settle();
  EXPECT_EQ(window->detailKind(), QStringLiteral("core")) << "the core state view stays for every section";

  world.start();
  // The queued section picked before the start takes effect now, without being set again: the
  // detail goes from core straight to list:1.
  EXPECT_EQ(window->detailKind(), QStringLiteral("list:1"));
  EXPECT_TRUE(findByName(window.get(), qtext(kit::strings::L10n::toolbarSend()))->isEnabled());

  // Plain sections have a word as their kind, while the transfer lists share one kind with a
  // number after it: attention gives list:3, as queued gave list:1 above.
  const std::vector<std::pair<SidebarItem, QString>> sections{
      {{SidebarItem::Devices{}}, QStringLiteral("devices")},
      {{SidebarItem::Transfers{}}, QStringLiteral("transfers")},
      {{TransferList::attention}, QStringLiteral("list:3")},
      {{SidebarItem::History{}}, QStringLiteral("history")},
  };
  for (const auto& [section, kind] : sections) {
    world.model().section.set(section);
    world.settle();
    EXPECT_EQ(window->detailKind(), kind);
  }
}

// Checks both directions of the binding: a section set in the model moves the list's row, and a
// row picked in the list sets the model's section.
TEST_F(MainWindowTest, TheSidebarSelectsTheModelsSectionAndKeepsItOnEmptyClicks) {
  world.start();
  open();
  auto* list = window->sidebar()->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->currentRow(), 0) << "Devices is selected at start";

  world.model().section.set({TransferList::attention});
  world.settle();
  // Compares the row's text rather than its number, so the check holds wherever the row stands in
  // the list.
  EXPECT_EQ(list->currentItem()->text(), qtext(kit::strings::L10n::transfersAttention()));

  // From here the change starts in the list: row 1, just below Devices, must arrive in the model
  // as Transfers.
  list->setCurrentRow(1);
  world.settle();
  EXPECT_EQ(world.model().section.get(), SidebarItem{SidebarItem::Transfers{}});

  // Stands in for a click on the empty part of the list, which would leave no row selected. The
  // model must keep Transfers and the list must select a row again, hence exactly one selected
  // item.
  list->clearSelection();
  world.settle();
  EXPECT_EQ(world.model().section.get(), SidebarItem{SidebarItem::Transfers{}});
  EXPECT_EQ(list->selectedItems().size(), 1);
}

// The button only has to reach the router: isOpen turns true, and the panel then appears as a
// descendant of the window, where findChild can see it.
TEST_F(MainWindowTest, SettingsOpensThePanelOverTheWindow) {
  world.start();
  open();
  auto* settings = findByName<QPushButton>(window.get(), qtext(kit::strings::L10n::navSettings()));
  ASSERT_NE(settings, nullptr);
  settings->click();
  world.settle();
  EXPECT_TRUE(world.router().isOpen.get());
  EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("SettingsPanel")), nullptr);
  world.router().close();
  world.settle();
  window->findChild<QWidget*>(QStringLiteral("SettingsPanel"));
  EXPECT_FALSE(world.router().isOpen.get());
}

TEST_F(MainWindowTest, CoreReasonsMatchTheCodeExactly) {
  // The match is case-sensitive and has a fallback: "io" has its own sentence, while "IO",
  // "internal" and the empty code all end at the general core error.
  const std::vector<std::pair<std::string, std::string>> reasons{
      {"key_store_unavailable", kit::strings::L10n::macCoreKeyStore()},
      {"key_missing", kit::strings::L10n::macCoreKeyMissing()},
      {"already_running", kit::strings::L10n::macCoreAlreadyRunning()},
      {"io", kit::strings::L10n::macCoreIo()},
      {"IO", kit::strings::L10n::errorCore()},
      {"internal", kit::strings::L10n::errorCore()},
      {"", kit::strings::L10n::errorCore()},
  };
  for (const auto& [code, sentence] : reasons) EXPECT_EQ(main::CoreStateView::reason(code), sentence) << code;
}

TEST_F(MainWindowTest, TheCoreStateViewOffersTheRemediesOfEachFailure) {
  struct Case {
    CorePhase phase;
    // Compared as a whole vector, so the order in which findChildren yields the buttons counts as
    // well as their texts.
    std::vector<std::string> buttons;
    std::string title;
    // Empty means that no message box may exist at all, not that an empty one is shown.
    std::string detail;
  };
  using kit::strings::L10n;
  const std::vector<Case> cases{
      {{CorePhase::Fatal{"key_missing", "gone"}},
       {L10n::trayQuit(), L10n::macResetCreate(), L10n::macCoreTryAgain()},
       L10n::macCoreKeyMissing(),
       "gone"},
      {{CorePhase::Fatal{"already_running", "<b>held</b>"}}, {L10n::macCoreTryAgain()}, L10n::macCoreAlreadyRunning(),
       "<b>held</b>"},
      {{CorePhase::Fatal{"internal", ""}}, {L10n::macCoreTryAgain()}, L10n::errorCore(), ""},
      {{CorePhase::Failed{}}, {L10n::macCoreTryAgain()}, L10n::errorCore(), ""},
      {{CorePhase::WaitingForKeyStore{}}, {}, L10n::macCoreKeyStoreWaiting(), ""},
  };
  for (const Case& c : cases) {
    // The phase is set before the view is built, and each case gets a fresh view, so no button or
    // label is left over from the case before.
    world.model().phase.set(c.phase);
    main::CoreStateView view(world.context(), [this] { ++quits; });
    view.show();
    world.settle();
    std::vector<std::string> buttons;
    for (QPushButton* b : view.findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
    EXPECT_EQ(buttons, c.buttons);
    std::vector<QString> texts;
    for (QLabel* l : view.findChildren<QLabel*>()) {
      // Holds for every label in the view, so that a text with markup in it would show its tags
      // instead of being rendered.
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
      texts.push_back(l->text());
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), qtext(c.title)), texts.end()) << c.title;
    auto* message = view.findChild<QTextEdit*>(QStringLiteral("DaemonMessage"));
    // The box exists exactly when there is a detail: "gone" yields one, while the empty detail of
    // the internal failure yields none.
    EXPECT_EQ(message != nullptr, !c.detail.empty());
    // Had the text been read as HTML, "<b>held</b>" would come back from toPlainText() as "held"
    // and the comparison would fail.
    if (message) EXPECT_EQ(message->toPlainText(), qtext(c.detail)) << "as plain text";
    // Waiting for the key store offers no buttons, so there is no Try Again to look for in that
    // case.
    if (!c.buttons.empty()) {
      auto* again = findByName<QPushButton>(&view, qtext(L10n::macCoreTryAgain()));
      ASSERT_NE(again, nullptr);
      EXPECT_TRUE(again->isDefault());
    }
  }
}

// Return and Enter must press Try Again even when another button has the focus, while a click on
// Quit still reaches the quit hook.
TEST_F(MainWindowTest, ReturnTriesAgainWhereverTheFocusIsAndQuitTakesTheQuitPath) {
  using kit::strings::L10n;
  world.model().phase.set({CorePhase::Fatal{"key_missing", "the key is gone"}});
  open();
  // Raises the count to 1, the value it must still have after every key press below.
  findByName<QPushButton>(window.get(), qtext(L10n::trayQuit()))->click();
  EXPECT_EQ(quits, 1);
  // Key presses go to the application's focus widget, which needs an active window.
  window->activateWindow();
  // Covers both keys, the two buttons that could wrongly take the press themselves, and the
  // daemon's message, which is no button.
  const std::vector<std::pair<std::string, int>> focused{
      {L10n::macCoreTryAgain(), Qt::Key_Return},
      {L10n::trayQuit(), Qt::Key_Return},
      {L10n::macResetCreate(), Qt::Key_Enter},
      {"the key is gone", Qt::Key_Return},
  };
  for (const auto& [name, key] : focused) {
    SCOPED_TRACE(name);
    // The Try Again of the round before has moved the phase on, so the failure is put back before
    // the next target is looked up.
    world.model().phase.set({CorePhase::Fatal{"key_missing", "the key is gone"}});
    world.settle();
    QWidget* target = findByName(window->detail(), qtext(name));
    ASSERT_NE(target, nullptr);
    target->setFocus();
    // With the answer held back, the retry stays in its starting state long enough to be seen.
    // Without the hold, settling could run past it and the starting text would be gone.
    world.service().hold("get_status");
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    world.settle();
    EXPECT_EQ(window->detailKind(), QStringLiteral("core"));
    EXPECT_NE(findByName(window.get(), qtext(L10n::macCoreStarting())), nullptr) << "Try Again was pressed";
    // Still the one click from before the loop: Return on the focused Quit button has not pressed
    // it.
    EXPECT_EQ(quits, 1) << "and nothing else";
    EXPECT_FALSE(world.model().pairing.get().has_value());
    // Lets the held retry finish, so that it cannot run into the next round's phase.
    world.service().release("get_status");
    world.settle();
  }
}

// A daemon's long message wraps inside the column, even where it has no blank to break at,
// and stays whole for copying.
TEST_F(MainWindowTest, ALongDaemonMessageWrapsInsideTheWindow) {
  // 14 characters of folder and 486 of x make 500 without a single blank, so wrapping at words
  // alone would leave one very long line.
  const std::string path = "/home/someone/" + std::string(486, 'x');
  std::string words;
  while (words.size() < 500) words += "cannot open the data folder ";
  // The second message has blanks: 28 characters repeated 18 times give 504, the first length not
  // below 500.
  for (const std::string& message : {path, words}) {
    SCOPED_TRACE(message.substr(0, 30));
    world.model().phase.set({CorePhase::Fatal{"io", message}});
    // Does not use open(), because the window must have its small size before it is first shown.
    window = std::make_unique<main::MainWindow>(world.context(), main::MainWindow::Hooks{});
    window->resize(820, 420);
    window->show();
    world.settle();
    auto* shown = window->findChild<QTextEdit*>(QStringLiteral("DaemonMessage"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toPlainText(), qtext(message));
    // idealWidth() is the width the laid-out text really takes up, so a line that could not be
    // broken would make it larger than the viewport.
    EXPECT_LE(shown->document()->idealWidth(), shown->viewport()->width()) << "no line is wider than the box";
    EXPECT_GE(shown->height(), static_cast<int>(shown->document()->size().height())) << "every line is shown";
    // Brings the box into the detail's coordinates, so its edges can be compared with the detail's
    // own size.
    const QRect box(shown->mapTo(window->detail(), QPoint(0, 0)), shown->size());
    EXPECT_TRUE(QRect(QPoint(0, 0), window->detail()->size()).contains(box.topLeft()));
    EXPECT_LE(box.right(), window->detail()->width()) << "nothing cut off at the side";
  }
}

// A second problem set while the alert shows the first is shown once the first is closed.
TEST_F(MainWindowTest, AProblemSetWhileTheAlertIsOpenIsShownAfterIt) {
  world.start();
  open();
  // Counts visible boxes only, since a closed one may still be a child of the window until it is
  // deleted.
  auto alerts = [&] {
    std::vector<QMessageBox*> shown;
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
      if (box->isVisible()) shown.push_back(box);
    }
    return shown;
  };
  world.model().problem.set("The first thing went wrong.");
  world.settle();
  ASSERT_EQ(alerts().size(), 1U);
  EXPECT_EQ(alerts().front()->text(), QStringLiteral("The first thing went wrong."));
  // Overwrites the first problem in the model while its alert is still up. The alert count must
  // stay at 1.
  world.model().problem.set("The second thing went wrong.");
  world.settle();
  ASSERT_EQ(alerts().size(), 1U) << "one alert at a time";

  // Closing the first alert must not clear the problem that has replaced it, or the second would
  // be lost unseen.
  alerts().front()->buttons().front()->click();
  world.settle();
  ASSERT_EQ(alerts().size(), 1U);
  EXPECT_EQ(alerts().front()->text(), QStringLiteral("The second thing went wrong."));
  EXPECT_EQ(world.model().problem.get(), "The second thing went wrong.");
  alerts().front()->buttons().front()->click();
  world.settle();
  EXPECT_TRUE(alerts().empty());
  // Once the alert for the current problem is closed, the model holds none, so nothing is left to
  // show again.
  EXPECT_FALSE(world.model().problem.get().has_value());
}

// Tab reaches the toolbar's three controls on every section, Add Device among them.
TEST_F(MainWindowTest, TabReachesEveryToolbarControlOnEverySection) {
  using kit::strings::L10n;
  world.start();
  open();
  // Without an active window focusWidget() is null, and the key presses below would have no
  // target.
  QApplication::setActiveWindow(window.get());
  const std::vector<SidebarItem> sections{
      {SidebarItem::Devices{}},      {SidebarItem::Transfers{}},    {TransferList::active},
      {TransferList::queued},        {TransferList::completed},     {TransferList::attention},
      {SidebarItem::History{}},
  };
  for (const SidebarItem& section : sections) {
    world.model().section.set(section);
    world.settle();
    SCOPED_TRACE(window->detailKind().toStdString());
    std::set<QString> reached;
    // Each round starts from the sidebar, so the result does not depend on where the previous
    // round's tabbing stopped.
    window->sidebar()->setFocus();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // 80 is a bound on the presses, not an expected count. Names go into a set, so going round the
    // window more than once does no harm.
    for (int press = 0; press < 80; ++press) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (QWidget* focus = QApplication::focusWidget()) reached.insert(accessibleName(focus));
    }
    // The status control's name changes with the network state, so the name to expect is worked
    // out from the model. No status yet counts as not visible.
    const bool visible = world.model().status.get() && world.model().status.get()->lanVisible;
    const std::string status = visible ? L10n::statusToolbarLocal() : L10n::statusToolbarOff();
    for (const std::string& name : {L10n::toolbarAddDevice(), L10n::toolbarSend(), status}) {
      EXPECT_TRUE(reached.contains(qtext(name))) << name;
    }
  }
}

TEST_F(MainWindowTest, TheSendMenuOffersSendTextOnlyWithTheTextFeature) {
  using kit::strings::L10n;
  // Emits aboutToShow by hand, so whatever fills the menu on that signal has run before the
  // actions are read, and no menu pops up to block the test. Separators become "-", which lets one
  // comparison cover grouping too.
  auto items = [this] {
    QMenu* menu = window->sendButton()->menu();
    Q_EMIT menu->aboutToShow();
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
  };
  // Set before the start, so the core comes up without the text feature.
  world.service().setFeatures({});
  world.start();
  open();
  EXPECT_EQ(items(), (std::vector<std::string>{L10n::sendChooseFiles(), L10n::sendChooseFolder(), "-",
                                               L10n::macClipboardSendMenu(), "-", L10n::guestMenu()}));
  // Changes the model directly, with the window already open. Send Text must appear first in the
  // second group, and the other entries keep their order.
  world.model().features.set({kit::protocol::MarnFeature::text});
  EXPECT_EQ(items(), (std::vector<std::string>{L10n::sendChooseFiles(), L10n::sendChooseFolder(), "-",
                                               L10n::textSend(), L10n::macClipboardSendMenu(), "-", L10n::guestMenu()}));
}

TEST_F(MainWindowTest, TheSendToPopoverShowsRequestsOfItsOriginsAndAClickOutsideDropsThem) {
  world.start();
  open();
  kit::model::AppModel& model = world.model();
  // Searches under the Send button, so a chooser belonging to another part of the window is not
  // counted.
  auto shownRequest = [this]() -> QWidget* { return window->sendButton()->findChild<QWidget*>(QStringLiteral("SendToView")); };

  model.chooseDevices(std::vector<std::string>{"/tmp/a"}, kit::model::SendRequest::Origin::devices);
  world.settle();
  EXPECT_EQ(shownRequest(), nullptr) << "a request of the devices view opens no chooser under Send";

  for (const auto origin : {kit::model::SendRequest::Origin::toolbar, kit::model::SendRequest::Origin::menuBar}) {
    model.chooseDevices(std::vector<std::string>{"/tmp/a"}, origin);
    world.settle();
    ASSERT_NE(shownRequest(), nullptr);
    // The id is what tells two requests apart, since both come from the same origin.
    const std::string first = model.sendRequest.get()->id;

    // A second request replaces the first, in a chooser of its own.
    model.chooseDevices(std::vector<std::string>{"/tmp/b"}, origin);
    world.settle();
    ASSERT_TRUE(model.sendRequest.get());
    EXPECT_NE(model.sendRequest.get()->id, first);
    ASSERT_NE(shownRequest(), nullptr);

    // Hidden by the window system (a click outside): the request is gone.
    shownRequest()->window()->close();
    world.settle();
    // Closing the chooser must also clear the request in the model. The loop's next origin then
    // starts with neither a request nor a chooser.
    EXPECT_FALSE(model.sendRequest.get().has_value());
    EXPECT_EQ(shownRequest(), nullptr);
  }
}

// Builds the flows up from the lowest priority to the highest without clearing any, so each result
// shows the newer flow winning over those still present.
TEST_F(MainWindowTest, OneSheetShowsByThePriorityOfItsFlows) {
  world.start();
  kit::model::AppModel& model = world.model();
  auto offer = [](const std::string& id, bool guest) {
    kit::protocol::Offer o;
    o.transfer.transferId = id;
    o.transfer.direction = "receive";
    // Set only for guest offers; for the others the field keeps its default.
    if (guest) o.transfer.guest = true;
    return o;
  };
  kit::protocol::TransferInfo text;
  text.transferId = "text-1";
  text.payload = "text";

  using Kind = sheets::SheetChoice::Kind;
  EXPECT_EQ(sheets::chooseSheet(model).kind, Kind::none);
  model.arrivedTexts.set({text});
  EXPECT_EQ(sheets::chooseSheet(model), (sheets::SheetChoice{Kind::text, "text-1"}));
  model.offers.set({offer("guest-offer", true)});
  EXPECT_EQ(sheets::chooseSheet(model).kind, Kind::none) << "a guest offer holds back texts and opens no receive sheet";
  // The guest offer stands first in the list but is passed over: o-1 is chosen as the first
  // ordinary offer, ahead of o-2.
  model.offers.set({offer("guest-offer", true), offer("o-1", false), offer("o-2", false)});
  EXPECT_EQ(sheets::chooseSheet(model), (sheets::SheetChoice{Kind::receive, "o-1"}));
  model.guest.set(kit::model::GuestFlow{});
  EXPECT_EQ(sheets::chooseSheet(model).kind, Kind::guest);
  model.pairing.set(kit::model::PairingFlow{});
  EXPECT_EQ(sheets::chooseSheet(model).kind, Kind::pairing);

  // Opened only now, with the pairing flow already set, so the window must show a sheet for state
  // that existed before it did.
  open();
  auto* shown = window->findChild<base::Sheet*>(QStringLiteral("PairingSheet"));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  // With the two upper flows cleared, the choice falls back to the offers still in the model. The
  // pairing sheet must be gone, not just hidden, and the receive sheet takes its place.
  model.pairing.set(std::nullopt);
  model.guest.set(std::nullopt);
  world.settle();
  EXPECT_EQ(window->findChild<base::Sheet*>(QStringLiteral("PairingSheet")), nullptr);
  auto* receive = window->findChild<base::Sheet*>(QStringLiteral("ReceiveSheet"));
  ASSERT_NE(receive, nullptr);
  EXPECT_TRUE(receive->isVisible());
}

}  // namespace
}  // namespace marn::ui::test
