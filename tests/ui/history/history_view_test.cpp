// The history page: its count, Clear History, the search box and pickers that write the
// model's filter, and the texts of rows and confirmations.
#include <functional>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/history_actions.h"
#include "app/ui/main/history_row.h"
#include "app/ui/main/history_texts.h"
#include "app/ui/main/history_view.h"
#include "app/ui/widgets/text_actions.h"
#include "app/ui/widgets/transfer_detail_text.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/transfer_info.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::history_view_test {

using kit::strings::HistoryFilter;
using kit::strings::L10n;
using test::findByName;
using test::inSentence;
using test::qtext;

using test::transfer;

// A screen reader hears a pop-up's value as its name; its label is the name it was given.
QComboBox* picker(QWidget* view, const std::string& label) {
  // Returns the first match, or null when no picker carries the label, so callers assert on the
  // result before using it.
  for (auto* box : view->findChildren<QComboBox*>()) {
    if (box->accessibleName() == qtext(label)) return box;
  }
  return nullptr;
}

// A started world with its history page, shown where a test types or clicks in it.
struct HistoryPage {
  // The world has to be started before the page is built from its context. Tests that ask
  // isVisible() must pass shown as true, because a widget in an unshown window is never visible.
  explicit HistoryPage(test::UiWorld::Options options = {}, bool shown = false) : world(options) {
    world.start();
    view.reset(main::makeHistoryView(world.context(), nullptr));
    if (shown) view->show();
    test::settle();
  }

  test::UiWorld world;
  // Declared after the world, so it is destroyed first, while the context it was built on still
  // exists.
  std::unique_ptr<QWidget> view;
};

// The label is found by its object name, since its text is what the tests compare. It must exist:
// the result is used without a null check.
QString countShown(QWidget* view) { return view->findChild<QLabel*>(QStringLiteral("historyCount"))->text(); }

TEST(HistoryView, CountSaysShownOfTotalOnlyWhileFiltered) {
  // The same numbers, 3 shown of 41, give "3" or "3 / 41" depending only on the last argument.
  EXPECT_EQ(main::historyCountText(3, 41, false), "3");
  EXPECT_EQ(main::historyCountText(3, 41, true), "3 / 41");

  HistoryPage page;
  QWidget* view = page.view.get();
  kit::model::AppModel& model = page.world.model();
  const std::size_t all = model.history().size();
  ASSERT_GT(all, 1u) << "the demo world has ended transfers";
  EXPECT_EQ(countShown(view), QString::number(all));

  HistoryFilter filter;
  filter.direction = HistoryFilter::Direction::receive;
  model.historyFilter.set(filter);
  test::settle();
  // With a filter set, history() holds the matching entries and historyCount() the total. Both are
  // read from the model, so the check does not depend on how many receives the demo world has.
  EXPECT_EQ(countShown(view),
            QString::number(model.history().size()) + " / " + QString::number(model.historyCount()));
  // A search of one blank still counts as a filter.
  model.historyFilter.set(HistoryFilter{.search = " "});
  test::settle();
  // Only the separator is checked, because the number of entries matching a blank does not matter
  // here.
  EXPECT_TRUE(countShown(view).contains(QStringLiteral(" / ")));
}

TEST(HistoryView, ClearIsDisabledWithoutEntriesAndTheEmptyTextFollowsTheFilter) {
  // Without the demo data the history is empty, which is the state under test.
  HistoryPage page({.demo = false});
  QWidget* view = page.view.get();
  auto* clear = findByName<QPushButton>(view, qtext(L10n::historyClearConfirm()));
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->isEnabled());
  // The labels are collected once, so both empty texts must be found among labels that exist
  // before the filter changes.
  auto labels = view->findChildren<QLabel*>();
  auto shows = [&](const std::string& text) {
    // The page is never shown in this test, so isVisible() would be false for every label.
    // isHidden() tells whether the label itself was hidden.
    return std::any_of(labels.begin(), labels.end(),
                       [&](QLabel* l) { return l->text() == qtext(text) && !l->isHidden(); });
  };
  EXPECT_TRUE(shows(L10n::historyEmpty()));
  page.world.model().historyFilter.set(HistoryFilter{.search = "x"});
  test::settle();
  EXPECT_TRUE(shows(L10n::historyNoMatch()));
}

TEST(HistoryView, TypingWritesTheFilterOncePerKeystrokeAndClosingTheSearchKeepsTheRest) {
  HistoryPage page({}, true);
  QWidget* view = page.view.get();
  kit::model::AppModel& model = page.world.model();
  // Direction and status differ from the defaults and the search stays empty. Closing the search
  // must therefore bring back exactly this filter, and a reset of the whole filter would be
  // noticed.
  HistoryFilter start;
  start.direction = HistoryFilter::Direction::send;
  start.status = HistoryFilter::Status::completed;
  model.historyFilter.set(start);
  test::settle();

  int writes = 0;
  // Listening starts after the starting filter was set, so that write is not counted.
  const kit::model::Subscription counting = model.historyFilter.listen([&] { ++writes; });
  auto* search = findByName<QLineEdit>(view, qtext(L10n::historySearch()));
  ASSERT_NE(search, nullptr);
  QTest::keyClicks(search, QStringLiteral("rep"));
  test::settle();
  // One write each for "r", "re" and "rep". More would mean that the model's change came back
  // through the field as another write.
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(model.historyFilter.get().search, "rep");

  auto* close = findByName<QToolButton>(view, qtext(L10n::commonClose()));
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(close->isVisible());
  close->click();
  test::settle();
  // Closing adds a single write, the fourth, although it both empties the field and changes the
  // filter.
  EXPECT_EQ(writes, 4);
  EXPECT_EQ(model.historyFilter.get(), start);
  EXPECT_TRUE(search->text().isEmpty());
  EXPECT_FALSE(close->isVisible());
}

// What a screen reader finds inside the search field: the magnifying glass is no control;
// the one button, shown while there is a search, is named.
TEST(HistoryView, TheSearchFieldHoldsNoUnnamedButton) {
  HistoryPage page({}, true);
  auto* search = findByName<QLineEdit>(page.view.get(), qtext(L10n::historySearch()));
  ASSERT_NE(search, nullptr);
  auto buttonsInside = [&] {
    std::vector<std::string> names;
    // A std::function rather than a plain lambda, because the walk calls itself for each child.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* face) {
      for (int i = 0; i < face->childCount(); ++i) {
        QAccessibleInterface* child = face->child(i);
        // Qt may return null for a child index, so this is checked before the state and role are
        // read.
        if (child == nullptr) continue;
        const QAccessible::State state = child->state();
        const QAccessible::Role role = child->role();
        const bool button = role == QAccessible::PushButton || role == QAccessible::ButtonMenu ||
                            role == QAccessible::ButtonDropDown || role == QAccessible::CheckBox;
        // Only buttons a user could reach are collected. One without a name adds an empty string,
        // so it makes the comparison below fail instead of going unnoticed.
        if (button && !state.invisible && !state.disabled) names.push_back(child->text(QAccessible::Name).toStdString());
        walk(child);
      }
    };
    walk(QAccessible::queryAccessibleInterface(search));
    return names;
  };
  // Before anything is typed the close button is invisible, so the list is empty. After typing,
  // that button's name is the only entry.
  EXPECT_EQ(buttonsInside(), std::vector<std::string>{});
  QTest::keyClicks(search, QStringLiteral("rep"));
  test::settle();
  EXPECT_EQ(buttonsInside(), std::vector<std::string>{L10n::commonClose()});
}

TEST(HistoryView, PickersWriteTheirMemberAndFollowTheModel) {
  HistoryPage page({}, true);
  QWidget* view = page.view.get();
  kit::model::AppModel& model = page.world.model();
  auto* type = picker(view, L10n::historyFilterType());
  auto* period = picker(view, L10n::historyFilterDate());
  auto* device = picker(view, L10n::historyFilterDevice());
  ASSERT_NE(type, nullptr);
  ASSERT_NE(period, nullptr);
  ASSERT_NE(device, nullptr);
  // One entry more than there are categories: entry 0 means no restriction, which is also why the
  // pickers return to index 0 below.
  EXPECT_EQ(type->count(), 1 + static_cast<int>(HistoryFilter::categories.size()));
  EXPECT_EQ(type->itemText(8), qtext(L10n::historyTypeLinks()));
  EXPECT_EQ(device->itemText(0), qtext(L10n::historyFilterAllDevices()));
  ASSERT_GT(device->count(), 1);

  // Qt sends activated when a user chooses an entry, not when code sets the index. Emitting it
  // directly stands for the choice without opening the pop-up.
  Q_EMIT type->activated(2);
  test::settle();
  EXPECT_EQ(model.historyFilter.get().category, "documents");
  Q_EMIT device->activated(1);
  test::settle();
  // Entry 0 is "all devices", so entry 1 belongs to the first device of the model's list.
  EXPECT_EQ(model.historyFilter.get().device, model.historyDevices().front().first);
  HistoryFilter other;
  other.period = HistoryFilter::Period::week;
  // This replaces the whole filter. Category and device, written a moment ago, are unset again, so
  // those two pickers must go back to entry 0 while the period picker moves to the week.
  model.historyFilter.set(other);
  test::settle();
  EXPECT_EQ(period->currentText(), qtext(L10n::historyDateLast7Days()));
  EXPECT_EQ(type->currentIndex(), 0);
  EXPECT_EQ(device->currentIndex(), 0);
}

TEST(HistoryTexts, KindTextFollowsSharedMimeInfo) {
  const QMimeDatabase types;
  // The expected names come from the same type database the code uses, because their wording
  // depends on the installed database and the language.
  const auto comment = [&](const char* name) { return types.mimeTypeForName(QLatin1String(name)).comment().toStdString(); };
  struct Case {
    std::vector<std::string> names;
    // The entries sent and the items inside them are separate numbers. With 2 entries and 5 items
    // the text says 5; with no item count, and no names, it falls back to the 1 entry. One name
    // with 3 entries reads as a folder, while "notes" with 1 entry is a file of unknown type.
    std::int64_t entries;
    std::optional<std::int64_t> items;
    std::string kind;
  };
  const std::vector<Case> cases{
      {{"a.txt", "b.txt"}, 2, 5, L10n::transferItems(5)},
      {{}, 1, std::nullopt, L10n::transferItems(1)},
      {{"Holiday"}, 3, std::nullopt, comment("inode/directory")},
      {{"notes"}, 1, std::nullopt, comment("application/octet-stream")},
      {{"photo.PNG"}, 1, std::nullopt, comment("image/png")},
      {{"report.pdf"}, 1, std::nullopt, comment("application/pdf")},
      // An extension the type database does not know is the peer's letters, isolated.
      {{"old.zzqx"}, 1, std::nullopt, inSentence("ZZQX")},
  };
  for (const Case& c : cases) {
    kit::protocol::TransferInfo t = transfer("receive", "completed");
    t.entryCount = c.entries;
    t.itemCount = c.items;
    // The message prints the first name, guarded because one case has no names at all.
    EXPECT_EQ(widgets::kindText(t, c.names), c.kind) << (c.names.empty() ? "" : c.names.front());
  }
  kit::protocol::TransferInfo text = transfer("receive", "completed");
  text.payload = "text";
  EXPECT_EQ(widgets::kindText(text, {}), L10n::historyKindText());
  // The payload stays "text"; it is the content, a web address, that turns the kind into a link.
  text.text = "https://example.org/a";
  EXPECT_EQ(widgets::kindText(text, {}), L10n::historyKindLink());

  kit::protocol::TransferInfo sent = transfer("send", "completed");
  sent.destination = "/srv/in";
  // The destination must not turn up in the details of a send, even when the transfer carries one.
  EXPECT_EQ(widgets::detailText(sent, {"a.zzqx"}).find("/srv/in"), std::string::npos);
}

TEST(HistoryTexts, RemoveAlertSaysWhatStays) {
  kit::protocol::TransferInfo received = transfer("receive", "completed");
  kit::protocol::TransferInfo sent = transfer("send", "completed");
  kit::protocol::TransferInfo receivedText = transfer("receive", "completed");
  receivedText.payload = "text";
  EXPECT_EQ(main::removeHistoryText(received), L10n::historyRemoveHelp());
  EXPECT_EQ(main::removeHistoryText(sent), L10n::macHistoryRemoveTextSent());
  // A received text gets the wording of a sent item: the payload decides as well as the direction.
  EXPECT_EQ(main::removeHistoryText(receivedText), L10n::macHistoryRemoveTextSent());
  EXPECT_EQ(main::categoryTitle("other_files"), L10n::historyTypeOtherFiles());
  // An unknown category falls back to the title for other files instead of an empty one.
  EXPECT_EQ(main::categoryTitle("anything"), L10n::historyTypeOtherFiles());
  EXPECT_EQ(main::statusTitle(HistoryFilter::Status::failed), L10n::historyStatusFailed());
}

}  // namespace marn::ui::history_view_test

namespace marn::ui::history_view_test {

// Builds a row from a transfer and a title, leaving the last member at its default.
kit::model::HistoryRow entry(kit::protocol::TransferInfo t, std::string title) {
  return {std::move(t), std::move(title), {}};
}

std::vector<QString> shownTexts(QWidget* root) {
  std::vector<QString> out;
  for (auto* label : root->findChildren<QLabel*>()) {
    // Leaves out labels that were hidden themselves, so a text the row keeps but does not display
    // is not reported.
    if (!label->isHidden()) out.push_back(label->text());
  }
  return out;
}

// The whole label text has to match. A direction followed by a time is therefore not the same as
// the direction alone, which the checks below rely on.
bool shows(QWidget* root, const std::string& text) {
  const std::vector<QString> all = shownTexts(root);
  return std::find(all.begin(), all.end(), qtext(text)) != all.end();
}

TEST(HistoryRow, TextsAreTitledByTheirKindAndTheLinesFollowTheEntry) {
  test::UiWorld world;
  world.start();
  main::HistoryRowView row(world.context(), nullptr);
  row.show();

  kit::protocol::TransferInfo text = transfer("receive", "completed");
  text.payload = "text";
  row.setEntry(entry(text, "Door code"));
  EXPECT_TRUE(shows(&row, L10n::historyKindText()));
  // For a text, the kind takes the place of the title the entry carries.
  EXPECT_FALSE(shows(&row, "Door code"));
  EXPECT_EQ(row.findChild<widgets::PlainTextBox*>(), nullptr) << "no text, no text box";
  // No time at all: the direction stands alone.
  EXPECT_TRUE(shows(&row, L10n::transferFrom(inSentence("Anna"))));

  text.text = "https://example.org/x";
  text.finishedAt = 1'700'000'000;
  // The same row is filled a second time, so this also checks that the text box and the actions
  // appear in a row that had none, and that the direction line changes once a time is known.
  row.setEntry(entry(text, "Door code"));
  EXPECT_TRUE(shows(&row, L10n::historyKindLink()));
  ASSERT_NE(row.findChild<widgets::PlainTextBox*>(), nullptr);
  EXPECT_TRUE(row.findChild<widgets::PlainTextBox*>()->isVisible());
  EXPECT_NE(row.findChild<widgets::TextActions*>(), nullptr);
  EXPECT_FALSE(shows(&row, L10n::transferFrom(inSentence("Anna"))));

  kit::protocol::TransferInfo failed = transfer("send", "failed");
  // Filled a third time, now with a file: the entry's own title has to come back after the kind
  // was shown in its place.
  row.setEntry(entry(failed, "Report.pdf"));
  EXPECT_TRUE(shows(&row, "Report.pdf"));
  auto labels = row.findChildren<QLabel*>();
  const auto outcome = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) {
    return l->text() == qtext(world.model().stateText(failed));
  });
  ASSERT_NE(outcome, labels.end());
  // The outcome of a failed send keeps the ordinary text role, not a dimmed or coloured one.
  EXPECT_EQ((*outcome)->foregroundRole(), QPalette::WindowText);
}

TEST(HistoryRow, RemoveAsksFirstAndOnlyTheFirstButtonRemoves) {
  test::UiWorld world;
  world.start();
  ASSERT_FALSE(world.model().history().empty());
  // A copy, because removing the entry changes the list it comes from.
  const kit::model::HistoryRow first = world.model().history().front();
  QWidget window;
  world.context().setWindow(&window);
  // Declared after its parent window and so destroyed before it. In the other order the window
  // would delete a row that lives on the stack.
  main::HistoryRowView row(world.context(), &window);
  window.show();
  row.setEntry(first);
  test::settle();
  findByName<QPushButton>(&row, qtext(L10n::historyRemove()))->click();
  test::settle();
  auto* alert = window.findChild<QMessageBox*>();
  ASSERT_NE(alert, nullptr);
  // The explanation may stand in either of the message box's two texts, so the informative one is
  // taken if it is filled and the main one otherwise.
  EXPECT_EQ(alert->informativeText().isEmpty() ? alert->text() : alert->informativeText(),
            qtext(main::removeHistoryText(first.transfer)));
  auto* cancel = findByName<QPushButton>(alert, qtext(L10n::commonCancel()));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  test::settle();
  // Cancelling leaves the same entry at the front of the history.
  EXPECT_EQ(world.model().history().front().id(), first.id());

  findByName<QPushButton>(&row, qtext(L10n::historyRemove()))->click();
  test::settle();
  // findChild returns a single match, so the cancelled alert must be gone by now, or this would
  // find it again.
  alert = window.findChild<QMessageBox*>();
  ASSERT_NE(alert, nullptr);
  // Searched inside the alert, since the row has a button with the same label.
  findByName<QPushButton>(alert, qtext(L10n::historyRemove()))->click();
  test::settle();
  const std::vector<kit::model::HistoryRow>& after = world.model().history();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const kit::model::HistoryRow& r) { return r.id() == first.id(); }));
  // The window is destroyed before the world, so the context must let go of it first.
  world.context().setWindow(nullptr);
}

}  // namespace marn::ui::history_view_test
