/*
 * Checks which single sheet is chosen when several things wait at once. Each call passes the whole
 * situation: whether pairing or a guest session is open, the offers and the arrived texts. The
 * result is a kind, with an id for an offer or a text, and an empty choice means no sheet.
 */
#include "app/ui/sheets/sheet_choice.h"

#include <gtest/gtest.h>

namespace marn::ui {
namespace {

using Kind = sheets::SheetChoice::Kind;

// The guest flag is left unset rather than set to false, so the ordinary offers also cover an
// absent flag.
kit::protocol::Offer offer(const std::string& id, bool guest = false) {
  kit::protocol::Offer o;
  o.transfer.transferId = id;
  if (guest) o.transfer.guest = true;
  return o;
}

kit::protocol::TransferInfo text(const std::string& id) {
  kit::protocol::TransferInfo t;
  t.transferId = id;
  return t;
}

TEST(SheetChoice, PairingThenGuestThenFirstOwnOfferThenTextsOnlyWithoutOffers) {
  struct Case {
    const char* what;
    bool pairing, guest;
    std::vector<kit::protocol::Offer> offers;
    std::vector<kit::protocol::TransferInfo> texts;
    sheets::SheetChoice expected;
  };
  // Rows run from the strongest claim to the weakest, and each keeps weaker candidates waiting
  // where it can, so a wrong order picks a visibly different sheet.
  const std::vector<Case> cases = {
      {"nothing waits", false, false, {}, {}, {}},
      {"pairing before everything", true, true, {offer("o1")}, {text("t1")}, {Kind::pairing, {}}},
      {"guest before offers", false, true, {offer("o1")}, {text("t1")}, {Kind::guest, {}}},
      {"first offer in arrival order", false, false, {offer("o1"), offer("o2")}, {}, {Kind::receive, "o1"}},
      {"a guest offer is passed over", false, false, {offer("g1", true), offer("o2")}, {}, {Kind::receive, "o2"}},
      {"an offer before a text", false, false, {offer("o1")}, {text("t1")}, {Kind::receive, "o1"}},
      {"first text", false, false, {}, {text("t1"), text("t2")}, {Kind::text, "t1"}},
      // The guest session shows its own offers; a text still waits until they are answered.
      {"only a guest offer waits: no sheet", false, false, {offer("g1", true)}, {text("t1")}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sheets::chooseSheet(c.pairing, c.guest, c.offers, c.texts), c.expected) << c.what;
  }
}

TEST(SheetChoice, ASheetThatGaveWayComesBackWhenTheOneInFrontCloses) {
  std::vector<kit::protocol::Offer> offers{offer("o1")};
  EXPECT_EQ(sheets::chooseSheet(true, false, offers, {}).kind, Kind::pairing);
  // Only the pairing flag changed between the two calls. The offer comes back because it is still
  // in the list, not because anything remembered it.
  EXPECT_EQ(sheets::chooseSheet(false, false, offers, {}), (sheets::SheetChoice{Kind::receive, "o1"}));
  // Removing the entry stands for an answered offer, which frees the way for the text.
  offers.erase(offers.begin());
  EXPECT_EQ(sheets::chooseSheet(false, false, offers, {text("t1")}), (sheets::SheetChoice{Kind::text, "t1"}));
}

}  // namespace
}  // namespace marn::ui
