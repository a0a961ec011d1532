// The main window's frame: the detail by phase and section, the toolbar, the sidebar, the
// core state view and which sheet shows.
#include <gtest/gtest.h>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QAction>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/core_state_view.h"
#include "app/ui/main/main_window.h"
#include "app/ui/main/sidebar.h"
#include "app/ui/sheets/sheet_choice.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using kit::CorePhase;
using kit::SidebarItem;
using kit::TransferList;

class MainWindowTest : public ::testing::Test {
protected:
  void open() {
    window = std::make_unique<MainWindow>(world.context(), MainWindow::Hooks{[this] { ++quits; }, {}, {}});
    window->show();
    world.settle();
  }

  UiWorld world;
  std::unique_ptr<MainWindow> window;
  int quits = 0;
};

TEST_F(MainWindowTest, TheDetailFollowsThePhaseAndTheSection) {
  open();
  EXPECT_EQ(window->detailKind(), QStringLiteral("core"));
  for (const char* name : {"toolbar.addDevice", "toolbar.send"}) {
    SCOPED_TRACE(name);
    QWidget* control = findByName(window.get(), qtext(std::string(name) == "toolbar.send" ? kit::L10n::toolbarSend()
                                                                                        : kit::L10n::toolbarAddDevice()));
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->isEnabled());
  }
  QWidget* status = findByName(window.get(), qtext(kit::L10n::statusToolbarOff()));
  ASSERT_NE(status, nullptr) << "no status yet reads Not visible";

  world.model().section.set({TransferList::queued});
  world.settle();
  EXPECT_EQ(window->detailKind(), QStringLiteral("core")) << "the core state view stays for every section";

  world.start();
  EXPECT_EQ(window->detailKind(), QStringLiteral("list:1"));
  EXPECT_TRUE(findByName(window.get(), qtext(kit::L10n::toolbarSend()))->isEnabled());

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

TEST_F(MainWindowTest, TheSidebarSelectsTheModelsSectionAndKeepsItOnEmptyClicks) {
  world.start();
  open();
  auto* list = window->sidebar()->findChild<QListWidget*>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->currentRow(), 0) << "Devices is selected at start";

  world.model().section.set({TransferList::attention});
  world.settle();
  EXPECT_EQ(list->currentItem()->text(), qtext(kit::L10n::transfersAttention()));

  list->setCurrentRow(1);
  world.settle();
  EXPECT_EQ(world.model().section.get(), SidebarItem{SidebarItem::Transfers{}});

  list->clearSelection();
  world.settle();
  EXPECT_EQ(world.model().section.get(), SidebarItem{SidebarItem::Transfers{}});
  EXPECT_EQ(list->selectedItems().size(), 1);
}

TEST_F(MainWindowTest, SettingsOpensThePanelOverTheWindow) {
  world.start();
  open();
  auto* settings = findByName<QPushButton>(window.get(), qtext(kit::L10n::navSettings()));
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
  const std::vector<std::pair<std::string, std::string>> reasons{
      {"key_store_unavailable", kit::L10n::macCoreKeyStore()},
      {"key_missing", kit::L10n::macCoreKeyMissing()},
      {"already_running", kit::L10n::macCoreAlreadyRunning()},
      {"io", kit::L10n::macCoreIo()},
      {"IO", kit::L10n::errorCore()},
      {"internal", kit::L10n::errorCore()},
      {"", kit::L10n::errorCore()},
  };
  for (const auto& [code, sentence] : reasons) EXPECT_EQ(CoreStateView::reason(code), sentence) << code;
}

TEST_F(MainWindowTest, TheCoreStateViewOffersTheRemediesOfEachFailure) {
  struct Case {
    CorePhase phase;
    std::vector<std::string> buttons;
    std::string title;
    std::string detail;
  };
  using kit::L10n;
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
    world.model().phase.set(c.phase);
    CoreStateView view(world.context(), [this] { ++quits; });
    view.show();
    world.settle();
    std::vector<std::string> buttons;
    for (QPushButton* b : view.findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
    EXPECT_EQ(buttons, c.buttons);
    std::vector<QString> texts;
    for (QLabel* l : view.findChildren<QLabel*>()) {
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
      texts.push_back(l->text());
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), qtext(c.title)), texts.end()) << c.title;
    if (!c.detail.empty()) EXPECT_NE(std::find(texts.begin(), texts.end(), qtext(c.detail)), texts.end());
    if (!c.buttons.empty()) {
      auto* again = findByName<QPushButton>(&view, qtext(L10n::macCoreTryAgain()));
      ASSERT_NE(again, nullptr);
      EXPECT_TRUE(again->isDefault());
    }
  }
}

TEST_F(MainWindowTest, ReturnTriesAgainShowingStartingAtOnceAndQuitTakesTheQuitPath) {
  world.model().phase.set({CorePhase::Fatal{"key_missing", ""}});
  open();
  findByName<QPushButton>(window.get(), qtext(kit::L10n::trayQuit()))->click();
  EXPECT_EQ(quits, 1);
  world.service().hold("get_status");
  window->activateWindow();
  findByName<QPushButton>(window.get(), qtext(kit::L10n::macCoreTryAgain()))->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  world.settle();
  EXPECT_EQ(window->detailKind(), QStringLiteral("core"));
  EXPECT_NE(findByName(window.get(), qtext(kit::L10n::macCoreStarting())), nullptr);
  world.service().release("get_status");
}

TEST_F(MainWindowTest, TheSendMenuOffersSendTextOnlyWithTheTextFeature) {
  using kit::L10n;
  auto items = [this] {
    QMenu* menu = window->sendButton()->menu();
    Q_EMIT menu->aboutToShow();
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return texts;
  };
  world.service().setFeatures({});
  world.start();
  open();
  EXPECT_EQ(items(), (std::vector<std::string>{L10n::sendChooseFiles(), L10n::sendChooseFolder(), "-",
                                               L10n::macClipboardSendMenu(), "-", L10n::guestMenu()}));
  world.model().features.set({kit::MarnFeature::text});
  EXPECT_EQ(items(), (std::vector<std::string>{L10n::sendChooseFiles(), L10n::sendChooseFolder(), "-",
                                               L10n::textSend(), L10n::macClipboardSendMenu(), "-", L10n::guestMenu()}));
}

TEST_F(MainWindowTest, TheSendToPopoverShowsRequestsOfItsOriginsAndAClickOutsideDropsThem) {
  world.start();
  open();
  kit::AppModel& model = world.model();
  auto shownRequest = [this]() -> QWidget* { return window->sendButton()->findChild<QWidget*>(QStringLiteral("SendToView")); };

  model.chooseDevices(std::vector<std::string>{"/tmp/a"}, kit::SendRequest::Origin::devices);
  world.settle();
  EXPECT_EQ(shownRequest(), nullptr) << "a request of the devices view opens no chooser under Send";

  for (const auto origin : {kit::SendRequest::Origin::toolbar, kit::SendRequest::Origin::menuBar}) {
    model.chooseDevices(std::vector<std::string>{"/tmp/a"}, origin);
    world.settle();
    ASSERT_NE(shownRequest(), nullptr);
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
    EXPECT_FALSE(model.sendRequest.get().has_value());
    EXPECT_EQ(shownRequest(), nullptr);
  }
}

TEST_F(MainWindowTest, OneSheetShowsByThePriorityOfItsFlows) {
  world.start();
  kit::AppModel& model = world.model();
  auto offer = [](const std::string& id, bool guest) {
    kit::Offer o;
    o.transfer.transferId = id;
    o.transfer.direction = "receive";
    if (guest) o.transfer.guest = true;
    return o;
  };
  kit::TransferInfo text;
  text.transferId = "text-1";
  text.payload = "text";

  using Kind = SheetChoice::Kind;
  EXPECT_EQ(chooseSheet(model).kind, Kind::none);
  model.arrivedTexts.set({text});
  EXPECT_EQ(chooseSheet(model), (SheetChoice{Kind::text, "text-1"}));
  model.offers.set({offer("guest-offer", true)});
  EXPECT_EQ(chooseSheet(model).kind, Kind::none) << "a guest offer holds back texts and opens no receive sheet";
  model.offers.set({offer("guest-offer", true), offer("o-1", false), offer("o-2", false)});
  EXPECT_EQ(chooseSheet(model), (SheetChoice{Kind::receive, "o-1"}));
  model.guest.set(kit::GuestFlow{});
  EXPECT_EQ(chooseSheet(model).kind, Kind::guest);
  model.pairing.set(kit::PairingFlow{});
  EXPECT_EQ(chooseSheet(model).kind, Kind::pairing);

  open();
  auto* shown = window->findChild<Sheet*>(QStringLiteral("PairingSheet"));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  model.pairing.set(std::nullopt);
  model.guest.set(std::nullopt);
  world.settle();
  EXPECT_EQ(window->findChild<Sheet*>(QStringLiteral("PairingSheet")), nullptr);
  auto* receive = window->findChild<Sheet*>(QStringLiteral("ReceiveSheet"));
  ASSERT_NE(receive, nullptr);
  EXPECT_TRUE(receive->isVisible());
}

}  // namespace
}  // namespace marn::ui::test
