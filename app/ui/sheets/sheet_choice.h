#pragma once
// Which sheet stands over the main window. One sheet at a time: the pairing flow first, then
// a guest flow, then the first waiting offer that no guest session shows, and a received
// text only while no offer waits at all. A sheet that gives way comes back by this same rule
// once the one in front of it closes.
#include <string>
#include <vector>

#include "app/kit/protocol/transfers.h"

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model

namespace marn::ui::sheets {

struct SheetChoice {
  enum class Kind { none, pairing, guest, receive, text };
  Kind kind = Kind::none;
  // The transfer id of the offer or text shown; a new id asks for a fresh sheet.
  std::string id{};
  bool operator==(const SheetChoice&) const = default;
};

SheetChoice chooseSheet(bool pairing, bool guest, const std::vector<kit::protocol::Offer>& offers,
                        const std::vector<kit::protocol::TransferInfo>& arrivedTexts);
SheetChoice chooseSheet(const kit::model::AppModel& model);

}  // namespace marn::ui::sheets
