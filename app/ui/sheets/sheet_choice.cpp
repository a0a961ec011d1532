#include "app/ui/sheets/sheet_choice.h"

namespace marn::ui {

SheetChoice chooseSheet(const kit::AppModel& model) {
  using Kind = SheetChoice::Kind;
  if (model.pairing.get()) return {Kind::pairing};
  if (model.guest.get()) return {Kind::guest};
  const std::vector<kit::Offer>& offers = model.offers.get();
  for (const kit::Offer& offer : offers) {
    if (!offer.transfer.guest.value_or(false)) return {Kind::receive, offer.id()};
  }
  const std::vector<kit::TransferInfo>& texts = model.arrivedTexts.get();
  if (offers.empty() && !texts.empty()) return {Kind::text, texts.front().transferId};
  return {};
}

}  // namespace marn::ui
