// The texts and parts of a transfer card, the transfers page's sections, and the icon of a
// transfer's items.
#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/transfer_card_texts.h"
#include "app/ui/main/transfers_section_plan.h"
#include "app/ui/widgets/transfer_icon.h"
#include "tests/ui/support/transfer_info.h"

namespace marn::ui::transfer_cards_test {

using kit::strings::L10n;
using kit::protocol::TransferList;

using test::transfer;

TEST(TransferCards, DeviceLine) {
  kit::protocol::TransferInfo t = transfer("send", "transferring");
  t.path = "ipv6_direct";
  // The second argument is an optional note, left out here. The name stands between U+2068 and
  // U+2069, the marks that open and close a first-strong isolate, so a name written right to left
  // does not reorder the words around it.
  EXPECT_EQ(main::deviceLine(t, std::nullopt), "to \u2068Anna\u2069 \u00b7 Internet direct");
  t.path = "lan";
  // The note comes last, behind its own middle dot, after the words for the path.
  EXPECT_EQ(main::deviceLine(t, "1 of 2 delivered"), "to \u2068Anna\u2069 \u00b7 Local direct \u00b7 1 of 2 delivered");
  t.state = "paused";  // queued: the path no longer says how it goes
  // The path is still "lan" here, so the state alone takes "Local direct" off the line.
  EXPECT_EQ(main::deviceLine(t, std::nullopt), "to \u2068Anna\u2069");
  EXPECT_EQ(main::deviceLine(transfer("receive", "completed"), std::nullopt), "from \u2068Anna\u2069");
}

TEST(TransferCards, GroupSummaryAndCancelForAll) {
  kit::protocol::TransferInfo done = transfer("send", "completed");
  kit::protocol::TransferInfo waiting = transfer("send", "waiting_for_device");
  // This stands for a state string the interface has no rule for; the group with it must still
  // offer the cancel below.
  kit::protocol::TransferInfo strange = transfer("send", "from_a_newer_core");
  // The device count comes from the transfers handed in, two here, while "1 of 2 delivered" is
  // passed in ready made and only appended.
  EXPECT_EQ(main::groupSummary({done, waiting}, L10n::transferDelivered(1, 2)), "to 2 devices \u00b7 1 of 2 delivered");
  // One transfer picks the singular, and without a note no separator is left dangling.
  EXPECT_EQ(main::groupSummary({done}, std::nullopt), "to 1 device");
  EXPECT_TRUE(main::showsCancelAll({done, waiting}));
  EXPECT_TRUE(main::showsCancelAll({done, strange})) << "an unknown state is not settled";
  // Completed and cancelled both count as settled, which leaves nothing to cancel.
  EXPECT_FALSE(main::showsCancelAll({done, transfer("send", "cancelled")}));
}

TEST(TransferCards, OptionalParts) {
  kit::protocol::TransferInfo file = transfer("receive", "completed");
  EXPECT_TRUE(main::showsDetail(file));
  EXPECT_TRUE(main::showsReceivedActions(file));
  EXPECT_FALSE(main::showsTextActions(file));
  file.state = "transferring";
  EXPECT_FALSE(main::showsDetail(file));
  EXPECT_FALSE(main::showsReceivedActions(file));

  // The direction makes no difference to the text actions: they need the payload "text" and a text
  // that is really there.
  for (const char* direction : {"send", "receive"}) {
    kit::protocol::TransferInfo text = transfer(direction, "completed");
    text.payload = "text";
    EXPECT_FALSE(main::showsTextActions(text)) << "no text carried";
    text.text = "hello";
    EXPECT_TRUE(main::showsTextActions(text));
    // A text that came in gets the text actions instead of those for received items, although a
    // file in the same direction and state gets the latter.
    EXPECT_FALSE(main::showsReceivedActions(text));
  }
}

TEST(TransferCards, SectionPlans) {
  const auto queued = TransferList::queued;
  const auto completed = TransferList::completed;
  // Overview: at most three cards, "Show All" beyond, never the list-wide buttons.
  main::SectionPlan overview = main::planSection(std::nullopt, queued, 4, 4, true, true);
  // The arguments are the page's list (nullopt on the overview), the section's list, its cards,
  // its transfers, and whether a resume and a pause apply. Four cards are cut to three, while the
  // count below stays at 4.
  EXPECT_EQ(overview.cards, 3U);
  EXPECT_TRUE(overview.showAll);
  EXPECT_FALSE(overview.resumeAll || overview.pauseAll);
  EXPECT_TRUE(overview.note);
  EXPECT_EQ(overview.count, 4U);
  // Three cards just fit, so nothing is held back and there is nothing more to show.
  EXPECT_FALSE(main::planSection(std::nullopt, queued, 3, 3, false, false).showAll);
  // The queued page: all cards, and the buttons that apply.
  main::SectionPlan page = main::planSection(queued, queued, 4, 4, true, false);
  EXPECT_EQ(page.cards, 4U);
  EXPECT_FALSE(page.showAll);
  EXPECT_TRUE(page.resumeAll);
  EXPECT_FALSE(page.pauseAll);
  EXPECT_TRUE(main::planSection(queued, queued, 1, 3, false, true).pauseAll) << "a job to three devices counts 3";
  // Completed: "History" in both, "Clear Completed" on its page only.
  EXPECT_TRUE(main::planSection(std::nullopt, completed, 1, 1, false, false).history);
  EXPECT_FALSE(main::planSection(std::nullopt, completed, 1, 1, false, false).clearCompleted);
  EXPECT_TRUE(main::planSection(completed, completed, 1, 1, false, false).clearCompleted);
  // An empty list: no count, no buttons, no note.
  EXPECT_EQ(main::planSection(completed, completed, 0, 0, false, false), main::SectionPlan{.list = completed});
  // Comparing whole plans checks the parts together: a count, button or note that came on for the
  // empty list would differ from the default beside the list.
  EXPECT_EQ(main::planSection(queued, queued, 0, 0, false, false), main::SectionPlan{.list = queued});
}

TEST(TransferCards, IconOfTheItems) {
  using K = widgets::TransferIconChoice::Kind;
  struct Case {
    std::vector<std::string> names;
    std::int64_t entries;
    widgets::TransferIconChoice icon;
  };
  // A single name with more entries than one is a folder; with one entry its extension decides,
  // and without an extension it is plain data. Several names, or no names but several entries,
  // make a stack. In "dir.v2/notes" the dot belongs to the directory, so only the last part of the
  // path may be searched for an extension.
  const Case cases[] = {
      {{"photo.jpg"}, 1, {K::extension, "jpg"}}, {{"Folder"}, 5, {K::folder, ""}}, {{"Folder"}, 1, {K::data, ""}},
      {{"a.txt", "b.txt"}, 2, {K::stack, ""}},   {{}, 3, {K::stack, ""}},          {{}, 1, {K::data, ""}},
      {{"dir.v2/notes"}, 1, {K::data, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(widgets::transferIcon(c.names, c.entries), c.icon) << c.names.size();
}

}  // namespace marn::ui::transfer_cards_test
