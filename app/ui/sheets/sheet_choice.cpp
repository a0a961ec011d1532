#include "app/ui/sheets/sheet_choice.h"

#include <algorithm>

#include "app/kit/model/app_model.h"

namespace marn::ui::sheets {

SheetChoice chooseSheet(bool pairing, bool guest, const std::vector<kit::protocol::Offer>& offers,
                        const std::vector<kit::protocol::TransferInfo>& arrivedTexts) {
  using Kind = SheetChoice::Kind;
  if (pairing) return {Kind::pairing, {}};
  if (guest) return {Kind::guest, {}};
  const auto offer =
      std::find_if(offers.begin(), offers.end(), [](const kit::protocol::Offer& o) { return o.transfer.guest != true; });
  if (offer != offers.end()) return {Kind::receive, offer->id()};
  // A guest offer still waits for its answer in the session view: no text comes up over it.
  if (offers.empty() && !arrivedTexts.empty()) return {Kind::text, arrivedTexts.front().transferId};
  return {};
}

SheetChoice chooseSheet(const kit::model::AppModel& model) {
  return chooseSheet(model.pairing.get().has_value(), model.guest.get().has_value(), model.offers.get(),
                     model.arrivedTexts.get());
}

}  // namespace marn::ui::sheets
