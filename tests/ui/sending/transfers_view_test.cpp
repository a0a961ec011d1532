// The transfers page on the simulated world: sections, cards kept in place, the buttons and
// their confirmation, "Cancel for All Devices", the answer countdown, what a finished card
// offers, and drops on the page.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPoint>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/main/transfer_state_lines.h"
#include "app/ui/main/transfers_view.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/recording_files.h"
#include "tests/ui/support/transfer_info.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace transfers_view_test {

using kit::strings::L10n;
using kit::protocol::TransferList;

QString viewText(const std::string& text) { return QString::fromStdString(text); }

// Counts the entries of the service's log that equal the name. A call the service was told to
// refuse does not appear there, which the tests have to allow for in their sums.
int countOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Each test opens a page on the simulated world, acts on the model, the service or the page's
// buttons, lets the event loop settle, and then compares cards and calls. Cards are found through
// the model's rows, so the lookup follows the same grouping as the page.
class TransfersViewTest : public ::testing::Test {
protected:
  // Replaces the page of an earlier call, so card and button pointers from before are dead
  // afterwards. The page has no parent and belongs to the unique_ptr. Cards are built in later
  // turns of the event loop, which is why settling comes last: before it a lookup could find
  // nothing.
  void open(std::optional<TransferList> list) {
    page.reset(main::makeTransfersView(world.context(), list, nullptr));
    page->resize(820, 900);
    page->show();
    world.settle();
  }

  // The card of the row that holds the transfer (a job's transfers share one row id).
  QWidget* card(const std::string& transferId) {
    // Takes the first list, in this order, whose rows hold the transfer. The answer is null when
    // no row holds it, and also when its row is not on the open page; the tests rely on the second
    // case to see that a card is missing.
    for (const TransferList list :
         {TransferList::active, TransferList::queued, TransferList::completed, TransferList::attention}) {
      for (const kit::model::TransferGroup& row : world.model().rows(list)) {
        for (const kit::protocol::TransferInfo& t : row.transfers) {
          if (t.transferId == transferId) return page->findChild<QWidget*>(viewText("transfer:" + row.id));
        }
      }
    }
    return nullptr;
  }

  // The visible button of that title: every section has its header buttons, most hidden.
  static QPushButton* button(QWidget* root, const std::string& title) {
    // Lets the result of card() be passed straight in: a missing card simply has no button. A
    // caller that clicks the result needs it to be there.
    if (root == nullptr) return nullptr;
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
      // Qt calls a widget visible only if its ancestors are shown too, so this works on a page
      // that has been shown, and a button in a hidden header counts as absent.
      if (b->isVisible() && accessibleName(b) == viewText(title)) return b;
    }
    return nullptr;
  }

  // Sends one file to the demo's Office PC and Studio Linux: one job, one card of two.
  std::string sendToTwo() {
    const std::vector<kit::protocol::TrustedDevice>& devices = world.model().devices.get();
    std::vector<std::string> ids;
    for (const kit::protocol::TrustedDevice& d : devices) {
      // Leaving out this one device keeps the two the job is meant for.
      if (d.name() != "MacBook Air") ids.push_back(d.deviceId);
    }
    world.run(world.model().send(std::vector<std::string>{"/tmp/report.pdf"}, ids));
    // The new job is taken to be the last in the model's list, so the id has to be read right
    // after the send.
    return world.model().jobs.get().back().jobId;
  }

  // Declared before the page and so destroyed after it: the page works on this world's context for
  // as long as it lives.
  UiWorld world;
  std::unique_ptr<QWidget> page;
};

TEST_F(TransfersViewTest, TheOverviewCollapsesLongListsAndShowAllOpensTheListsPage) {
  world.start();
  // The demo's completed list holds four rows: three show, and "Show All".
  open(std::nullopt);
  QPushButton* showAll = button(page.get(), L10n::transfersShowAll());
  ASSERT_NE(showAll, nullptr);
  for (const char* id : {"t10", "t5", "t11"}) EXPECT_NE(card(id), nullptr) << id;
  EXPECT_EQ(card("t6"), nullptr) << "the fourth completed row waits for Show All";
  // These act on a whole list and belong to the list's own page; on the overview they may exist
  // but must not be visible.
  for (const std::string& never : {L10n::trayResumeAll(), L10n::trayPauseAll(), L10n::transfersClearCompleted()}) {
    EXPECT_EQ(button(page.get(), never), nullptr) << never;
  }
  QTest::mouseClick(showAll, Qt::LeftButton);
  // The click only has to move the model's section. Nothing in this test switches pages in answer
  // to it, so the list's page is opened by hand below.
  EXPECT_EQ(world.model().section.get(), kit::model::SidebarItem{TransferList::completed});

  open(TransferList::completed);
  EXPECT_NE(card("t6"), nullptr);
  EXPECT_NE(button(page.get(), L10n::transfersClearCompleted()), nullptr);
  EXPECT_EQ(button(page.get(), L10n::transfersShowAll()), nullptr);
}

// A page loads what cards need a turn of the event loop at a time after it is built; one
// closed before then leaves the loads to the next page, which still shows its cards.
TEST_F(TransfersViewTest, APageClosedBeforeItsCardsLoadedLeavesThemToTheNext) {
  world.start();
  for (const std::optional<TransferList> list : {std::optional(TransferList::completed), std::optional<TransferList>()}) {
    page.reset(main::makeTransfersView(world.context(), list, nullptr));
    // The page goes before the event loop has had a single turn, so whatever it put off is still
    // outstanding. Settling afterwards gives any such work its chance to run without the page.
    page.reset();
    world.settle();
  }
  open(TransferList::completed);
  // The fourth row is included: the list's page has no limit of three, and the two closed pages
  // must not have used up its load.
  for (const char* id : {"t10", "t5", "t11", "t6"}) EXPECT_NE(card(id), nullptr) << id;
}

TEST_F(TransfersViewTest, CardsKeepTheirPlaceWhileTheirTransfersChange) {
  world.start();
  open(TransferList::active);
  // Kept to compare identity. The same pointer after the update means the widget was changed and
  // not replaced.
  QWidget* before = card("t1");
  ASSERT_NE(before, nullptr);
  world.service().simulateTransfer("t1", "transferring", 400000000, std::nullopt, std::nullopt);
  world.settle();
  EXPECT_EQ(card("t1"), before) << "a changed row updates its card in place";
  world.service().simulateTransfer("t1", "completed", 734003200, std::nullopt, std::nullopt);
  world.settle();
  // The transfer now has a row in the completed list, but the open page shows the active one, so
  // card() finds the row and no widget for it.
  EXPECT_EQ(card("t1"), nullptr) << "a transfer that leaves the list takes its card along";
}

// A page of many cards: every card comes (a few per frame), and as rows come, move and go the
// cards stand one under the other in the rows' order, each kept while its row stays.
TEST_F(TransfersViewTest, CardsStandInTheRowsOrderAsRowsComeMoveAndGo) {
  world.start();
  auto sent = [](int n) {
    kit::protocol::TransferInfo t = transfer("send", "completed");
    t.transferId = "many-" + std::to_string(n);
    t.entryCount = 1;
    return t;
  };
  // The 300 transfers are in the model before the page is opened, so the first check covers a page
  // built in one go and the later ones cover changes to it.
  world.model().transfers.mutate([&](std::vector<kit::protocol::TransferInfo>& all) {
    for (int n = 0; n < 300; ++n) all.push_back(sent(n));
  });
  open(TransferList::completed);
  // Remembers the widget first seen for a row. Rows that have gone stay in the map, which does no
  // harm because the check walks the model's rows and not the map.
  std::map<std::string, QWidget*> kept;
  // Walks the model's rows and the widgets together. A failed ASSERT in here leaves only the
  // lambda, so the remaining steps are still tried.
  auto checkColumn = [&] {
    const QWidget* above = nullptr;
    for (const kit::model::TransferGroup& row : world.model().rows(TransferList::completed)) {
      QWidget* shown = page->findChild<QWidget*>(viewText("transfer:" + row.id));
      ASSERT_NE(shown, nullptr) << row.id;
      EXPECT_TRUE(shown->isVisible()) << row.id;
      // A row met before must show the very widget it had, however far it has moved; a new row is
      // only recorded.
      if (kept.contains(row.id)) EXPECT_EQ(kept[row.id], shown) << row.id << " built again";
      kept[row.id] = shown;
      if (above != nullptr) {
        // Positions are relative to the parent, so the comparison of y below means something only
        // if both cards have the same one.
        EXPECT_EQ(shown->parentWidget(), above->parentWidget());
        // The gap is exactly 8 pixels: under a card at y 100 with a height of 60 the next one
        // stands at 168. A larger distance would be a hole left by a removed card, a smaller one
        // an overlap.
        EXPECT_EQ(shown->y(), above->y() + above->height() + 8) << row.id;
        EXPECT_EQ(shown->width(), above->width()) << row.id;
      }
      // The column must not gain its room by squeezing a card below the least height its contents
      // ask for.
      EXPECT_GE(shown->height(), shown->minimumSizeHint().height()) << row.id;
      above = shown;
    }
  };
  checkColumn();
  auto find = [](std::vector<kit::protocol::TransferInfo>& all, const std::string& id) {
    return std::find_if(all.begin(), all.end(), [&](const kit::protocol::TransferInfo& t) { return t.transferId == id; });
  };
  struct Step {
    const char* what;
    std::function<void(std::vector<kit::protocol::TransferInfo>&)> change;
  };
  // The steps build on one another: many-1000, put in before many-150 by the first, is taken out
  // by the last. The rotation brings many-299 to the front and keeps the order of all the others,
  // so one card moves and the rest only shift down.
  const Step steps[] = {
      {"one comes among them", [&](auto& all) { all.insert(find(all, "many-150"), sent(1000)); }},
      {"many come at the top",
       [&](auto& all) {
         // Inserting at the front each time turns the order round, so many-1099 ends on top and
         // many-1001 stands last of the 99.
         for (int n = 1001; n < 1100; ++n) all.insert(all.begin(), sent(n));
       }},
      {"the last moves to the top",
       [&](auto& all) { std::rotate(all.begin(), find(all, "many-299"), find(all, "many-299") + 1); }},
      {"two go", [&](auto& all) { std::erase_if(all, [](const auto& t) { return t.transferId == "many-7" || t.transferId == "many-1000"; }); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    world.model().transfers.mutate(step.change);
    // Settling between the steps makes the page follow every change by itself instead of seeing
    // the sum of them.
    world.settle();
    checkColumn();
  }
  // The column check looks only at rows the model still has and would not notice a card left
  // behind, so its absence is checked here.
  EXPECT_EQ(page->findChild<QWidget*>(viewText("transfer:many-7")), nullptr);
}

// Transfers changed one at a time, as the daemon's updates come: new sends at the top while
// older ones end, and a job's transfers joining one card. Whichever page is open, it ends with
// the cards, their order and their places of the same page opened afresh on the same transfers.
TEST_F(TransfersViewTest, CardsFollowingEachChangeEndAsThePageOpenedAfresh) {
  world.start();
  struct Step {
    const char* id;
    const char* state;
    // Without a job the transfer stands for itself, as "y" does below.
    const char* job = nullptr;
  };
  struct Case {
    const char* name;
    std::optional<TransferList> page;
    std::vector<Step> steps;
  };
  // The sends overlap: a new one begins before the older ones are done, and s3 fails before it
  // completes. Cards therefore change lists out of the order in which they began.
  const std::vector<Step> sends = {
      {"s1", "waiting_for_device", "j1"}, {"s2", "waiting_for_device", "j2"}, {"s1", "transferring", "j1"},
      {"s3", "waiting_for_device", "j3"}, {"s1", "completed", "j1"},          {"s2", "transferring", "j2"},
      {"s4", "waiting_for_device", "j4"}, {"s2", "completed", "j2"},          {"s4", "transferring", "j4"},
      {"s4", "completed", "j4"},          {"s3", "failed", "j3"},             {"s3", "completed", "j3"}};
  // x1 and x2 belong to one job. x1 completes while x2 still waits, so the job's card among the
  // completed ones starts with one transfer and takes in the second at the very end, with y
  // completed in between.
  const std::vector<Step> job = {{"x1", "waiting_for_device", "jx"}, {"x2", "waiting_for_device", "jx"},
                                 {"y", "transferring"},              {"x1", "completed", "jx"},
                                 {"y", "completed"},                 {"x2", "completed", "jx"}};
  const Case cases[] = {
      {"sends on the completed page", TransferList::completed, sends},
      {"sends on the overview", std::nullopt, sends},
      {"a job to two devices on the completed page", TransferList::completed, job},
      {"a job to two devices on the overview", std::nullopt, job},
  };
  // A copy and not a reference, because the steps change the model and each case has to start from
  // the same transfers again.
  const std::vector<kit::protocol::TransferInfo> demo = world.model().transfers.get();
  // Every card of the page from the top: its row and where it stands on the page.
  auto cardsOf = [](const QWidget& on) {
    std::vector<std::pair<QPoint, std::string>> out;
    for (const QWidget* c : on.findChildren<QWidget*>()) {
      // Hidden cards are passed over, since the comparison is about what a user would see.
      if (!c->objectName().startsWith(viewText("transfer:")) || !c->isVisible()) continue;
      // Mapped to the page, because cards of different sections need not share a parent and their
      // own coordinates could not be compared.
      out.emplace_back(c->mapTo(&on, QPoint(0, 0)), c->objectName().toStdString());
    }
    // findChildren follows the tree of objects and not the screen, and the two pages may have made
    // their cards in a different order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done before the page opens, so the page starts from the demo's transfers and not from the
    // end of the previous case.
    world.model().transfers.set(demo);
    open(c.page);
    for (const Step& step : c.steps) {
      kit::protocol::TransferInfo t = transfer("send", step.state);
      t.transferId = step.id;
      t.entryCount = 1;
      if (step.job != nullptr) t.jobId = step.job;
      world.model().transferUpdated(t);
      // One turn per update: without it several changes could be laid out at once, and the way the
      // page follows a single change would go untested.
      world.settle();
    }
    // Taken before the second page exists, so it holds what the updates alone have produced.
    const auto followed = cardsOf(*page);
    std::unique_ptr<QWidget> fresh(main::makeTransfersView(world.context(), c.page, nullptr));
    // Widths and positions are compared to the pixel, so both pages need the same size.
    fresh->resize(page->size());
    fresh->show();
    world.settle();
    EXPECT_EQ(followed, cardsOf(*fresh));
    // Two empty pages would be equal as well; this keeps the comparison from passing on nothing.
    EXPECT_FALSE(followed.empty());
  }
}

TEST_F(TransfersViewTest, CancellingASendThatMovedBytesAsksFirst) {
  world.start();
  open(TransferList::active);
  // t1 sends and has moved bytes; t2 receives.
  world.service().requests();
  QPushButton* cancel = button(card("t1"), L10n::transferCancel());
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  world.settle();
  // The question is not looked for on the page but anywhere in the application, as it comes up
  // outside the card.
  auto* keep = qobject_cast<QPushButton*>(findAnywhere(viewText(L10n::commonKeep())));
  ASSERT_NE(keep, nullptr) << "the question is asked";
  keep->click();
  world.settle();
  // Declining must leave no trace: no call reaches the service, and the active list keeps its
  // three transfers.
  EXPECT_EQ(countOf(world.service().calls(), "cancel_transfer"), 0);
  EXPECT_EQ(world.model().transfersIn(TransferList::active).size(), 3U);

  // The button is looked up again and not reused, as the card may have changed since the first
  // question.
  QTest::mouseClick(button(card("t1"), L10n::transferCancel()), Qt::LeftButton);
  world.settle();
  auto* confirm = qobject_cast<QPushButton*>(findAnywhere(viewText(L10n::transferCancelConfirm())));
  ASSERT_NE(confirm, nullptr);
  confirm->click();
  world.settle();
  EXPECT_EQ(countOf(world.service().calls(), "cancel_transfer"), 1);

  // A received transfer is cancelled without a question.
  QTest::mouseClick(button(card("t2"), L10n::transferCancel()), Qt::LeftButton);
  world.settle();
  // Neither a question nor a wait: the call is already in the log, which brings the sum to two.
  EXPECT_EQ(findAnywhere(viewText(L10n::transferCancelConfirm())), nullptr);
  EXPECT_EQ(countOf(world.service().calls(), "cancel_transfer"), 2);
}

TEST_F(TransfersViewTest, CancelForAllDevicesGoesOnAfterAFailure) {
  world.start();
  const std::string job = sendToTwo();
  open(TransferList::active);
  // A job's row id carries the list's name, so the parts of one job that stand in different lists
  // have separate cards.
  QWidget* group = page->findChild<QWidget*>(viewText("transfer:" + job + "/active"));
  ASSERT_NE(group, nullptr);
  bool summary = false;
  for (base::PlainLabel* label : group->findChildren<base::PlainLabel*>()) {
    // Only the beginning is compared, because the summary may go on after the number of devices,
    // for instance with how many were delivered.
    summary = summary || label->fullText().startsWith(viewText(L10n::transferToDevices(2)));
  }
  EXPECT_TRUE(summary);

  // The first destination's cancel fails; the walk goes on to the second.
  world.service().refuseNext("cancel_transfer", kit::protocol::MarnError{"internal", "", std::nullopt});
  // Two cancels are attempted but the refused one is not logged, so the log may grow by one only.
  // No question is answered here either: the click itself has to start the cancels.
  const int before = countOf(world.service().calls(), "cancel_transfer");
  QTest::mouseClick(button(group, L10n::transferCancelAll()), Qt::LeftButton);
  world.settle();
  EXPECT_EQ(countOf(world.service().calls(), "cancel_transfer"), before + 1) << "the refused call is not logged";
  // Going on after the failure must not swallow it; the model still reports a problem.
  EXPECT_TRUE(world.model().problem.get().has_value());
  std::vector<std::string> states;
  for (const kit::protocol::TransferInfo& t : world.model().transfers.get()) {
    if (t.jobId == job) states.push_back(t.state);
  }
  // Exactly one destination is cancelled. Had the walk stopped at the refusal there would be none.
  EXPECT_EQ(std::count(states.begin(), states.end(), "cancelled"), 1);
}

TEST_F(TransfersViewTest, CancelForAllDevicesPassesOverSettledTransfers) {
  world.start();
  const std::string job = sendToTwo();
  std::vector<std::string> ids;
  for (const kit::protocol::TransferInfo& t : world.model().transfers.get()) {
    if (t.jobId == job) ids.push_back(t.transferId);
  }
  // The ids are used by index below, so the job must really have made two transfers.
  ASSERT_EQ(ids.size(), 2U);
  // Both need attention now, one of them settled.
  world.service().simulateTransfer(ids[0], "cancelled", std::nullopt, std::nullopt, std::nullopt);
  world.service().simulateTransfer(ids[1], "needs_attention", std::nullopt,
                                   kit::protocol::MarnError{"source_changed", "", std::nullopt}, std::nullopt);
  world.settle();
  open(TransferList::attention);
  // The settled transfer shares this card with the one that needs attention, so the button stands
  // for both although only one can still be cancelled.
  QWidget* group = page->findChild<QWidget*>(viewText("transfer:" + job + "/attention"));
  ASSERT_NE(group, nullptr);
  const int before = countOf(world.service().calls(), "cancel_transfer");
  QTest::mouseClick(button(group, L10n::transferCancelAll()), Qt::LeftButton);
  world.settle();
  // One call for two transfers: the cancelled one is not cancelled a second time.
  EXPECT_EQ(countOf(world.service().calls(), "cancel_transfer"), before + 1);
  EXPECT_EQ(button(group, L10n::transferCancelAll()), nullptr) << "every destination has settled";
}

TEST_F(TransfersViewTest, TheAnswerCountdownStepsOnTheModelsClock) {
  world.start();
  // Copied from a demo transfer so the fields this test does not care about hold ordinary values.
  kit::protocol::TransferInfo waiting = world.model().transfers.get().front();
  waiting.transferId = "answer";
  waiting.state = "awaiting_acceptance";
  // Without this the copy could count as part of the first transfer's job and share its card.
  waiting.jobId.reset();
  // Taken from the model's clock, which the test moves by hand, and not from the system's. 125
  // seconds give 2:05.
  waiting.answerBy = world.model().now() + 125;
  world.model().transfers.mutate([&](std::vector<kit::protocol::TransferInfo>& all) { all.push_back(waiting); });
  open(TransferList::active);
  auto* lines = card("answer")->findChild<main::TransferStateLines*>();
  ASSERT_NE(lines, nullptr);
  // Reads the text anew at each call and gives an empty string when there is no countdown, so a
  // missing line fails the comparison.
  auto countdown = [&] {
    for (const main::StateLine& l : lines->lines()) {
      if (l.kind == main::StateLine::Kind::answerCountdown) return l.text;
    }
    return std::string();
  };
  EXPECT_EQ(countdown(), L10n::macAnswerTime("2:05"));
  world.clock().advance(std::chrono::seconds(1));
  // Moving the clock changes nothing on the screen by itself. The tick is called directly, so the
  // test does not have to wait for a real second to pass.
  lines->tick();
  EXPECT_EQ(countdown(), L10n::macAnswerTime("2:04"));
  // Together 301 seconds have passed since the start, well beyond the 125 allowed, and the display
  // has to stop at zero.
  world.clock().advance(std::chrono::seconds(300));
  lines->tick();
  EXPECT_EQ(countdown(), L10n::macAnswerTime("0:00"));
}

// A finished card offers what its transfer brought: the received items' actions and their
// thumbnail, a text's Copy and Save, "Moved or deleted" once the items are gone, and nothing
// of the kind for a file that went out or a receive still running.
TEST_F(TransfersViewTest, AFinishedCardOffersWhatItsTransferBrought) {
  QTemporaryDir folder;
  QImage picture(48, 32, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  // A real picture on the disk: the card looks for its items there, and the thumbnail at the end
  // is made from it.
  ASSERT_TRUE(picture.save(folder.filePath("photo.png"), "PNG"));
  RecordingFiles files;
  // Set before any page is made. Opening an item is then written down by the recorder, and no
  // program is started on the machine that runs the test.
  world.context().setFiles(files);
  world.start();
  // Each record saves into the temporary folder under the names given. Of these photo.png exists
  // and gone.txt was never written, which is all that separates the card with actions from the one
  // that says its items are missing.
  auto record = [&](const char* id, const char* direction, const char* state, std::vector<std::string> saved) {
    kit::protocol::TransferInfo t = transfer(direction, state);
    t.transferId = id;
    t.deviceId = world.model().devices.get().front().deviceId;
    t.destination = folder.path().toStdString();
    t.entryCount = 1;
    t.savedAs = std::move(saved);
    return t;
  };
  kit::protocol::TransferInfo text = record("sent-text", "send", "completed", {});
  text.payload = "text";
  text.text = "The door code is 7403";
  // It already names an item that exists on the disk, so it is the state, and not a lack of items,
  // that has to hold the actions back.
  kit::protocol::TransferInfo running = record("running", "receive", "transferring", {"photo.png"});
  world.model().transfers.mutate([&](std::vector<kit::protocol::TransferInfo>& all) {
    all.insert(all.end(), {record("got-photo", "receive", "completed", {"photo.png"}),
                           record("got-gone", "receive", "completed", {"gone.txt"}),
                           record("sent-file", "send", "completed", {}), text, running});
  });
  const std::string openItems = L10n::historyOpen();
  const std::string preview = L10n::macQuickLook();
  const std::string reveal = L10n::transferShowInFinder();
  const std::string copy = L10n::commonCopy();
  const std::string save = L10n::textSave();
  struct Case {
    const char* id;
    std::vector<std::string> shown;
    bool missing;
  };
  const Case cases[] = {
      {"got-photo", {openItems, preview, reveal}, false},
      {"got-gone", {}, true},
      {"sent-file", {}, false},
      {"sent-text", {copy, save}, false},
      {"running", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The running receive is not in the completed list, so its card has to be looked for on
    // another page.
    open(std::string(c.id) == "running" ? TransferList::active : TransferList::completed);
    QWidget* shownCard = card(c.id);
    ASSERT_NE(shownCard, nullptr);
    // All five titles are tried on every card, so a button that appears where it should not fails
    // as surely as one that is missing.
    for (const std::string& title : {openItems, preview, reveal, copy, save}) {
      const bool expected = std::find(c.shown.begin(), c.shown.end(), title) != c.shown.end();
      EXPECT_EQ(button(shownCard, title) != nullptr, expected) << title;
    }
    auto* note = findByName<QLabel>(shownCard, qtext(L10n::historyFileMissing()));
    // The note may exist and be hidden, so it counts only when it is visible.
    EXPECT_EQ(note != nullptr && note->isVisible(), c.missing);
  }

  // Open hands the picture to the desktop; the card's picture becomes its thumbnail.
  open(TransferList::completed);
  button(card("got-photo"), openItems)->click();
  EXPECT_EQ(files.opened, std::vector<std::string>{folder.filePath("photo.png").toStdString()});
  // The thumbnail arrives some time after the card. The wait gives the event loop short turns and
  // ends as soon as the picture is there, with ten seconds as the limit for a slow machine.
  const QDeadlineTimer deadline(10000);
  // Looked up through the card each time, because the label with this name does not exist until
  // the picture has been loaded.
  auto thumbnail = [&] { return card("got-photo")->findChild<QLabel*>(QStringLiteral("thumbnail")); };
  while (thumbnail() == nullptr && !deadline.hasExpired()) runEventLoop(20);
  EXPECT_NE(thumbnail(), nullptr);

  // The running receive ends: its card, now in Completed, offers the items.
  world.model().transfers.mutate([](std::vector<kit::protocol::TransferInfo>& all) {
    for (kit::protocol::TransferInfo& t : all) {
      // Only the state changes. The saved names were there all along, and the actions have to
      // appear on the page that is already open.
      if (t.transferId == "running") t.state = "completed";
    }
  });
  world.settle();
  EXPECT_NE(button(card("running"), openItems), nullptr);
}

TEST_F(TransfersViewTest, ADropOnThePageOpensTheChooserForTheLocalFilesOnly) {
  world.start();
  open(std::nullopt);
  // Plays both halves of a drag as Qt would: the drop is sent only when the page has accepted the
  // entering drag. The answer tells whether it did.
  auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Delivered before the call returns, so the event and the data may live on the stack.
    QApplication::sendEvent(page.get(), &enter);
    const bool accepted = enter.isAccepted();
    if (accepted) {
      QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(page.get(), &dropped);
    }
    world.settle();
    return accepted;
  };
  EXPECT_FALSE(drop({QUrl("https://example.org/page")}));
  // A web address alone is turned away while the drag enters, so no request comes about.
  EXPECT_FALSE(world.model().sendRequest.get().has_value());
  EXPECT_TRUE(drop(
      {QUrl::fromLocalFile("/home/u/a.txt"), QUrl("https://example.org/"), QUrl::fromLocalFile("/home/u/Photos")}));
  // A reference into the model, so it has to be read before the request is cleared at the end.
  const std::optional<kit::model::SendRequest>& request = world.model().sendRequest.get();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->origin, kit::model::SendRequest::Origin::transfers);
  // The address between the two files is dropped without spoiling the rest, and the files keep
  // their order. The paths need not exist for this.
  EXPECT_EQ(request->paths(), (std::vector<std::string>{"/home/u/a.txt", "/home/u/Photos"}));
  // Withdraws the request and lets the interface react while the world is still whole.
  world.model().sendRequest.set(std::nullopt);
  world.settle();
}

}  // namespace transfers_view_test
}  // namespace marn::ui::test
