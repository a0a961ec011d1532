#pragma once
// Which sheet the main window shows, from the model alone: a pairing flow holds back every
// other sheet, a guest flow holds back offers and texts, any waiting offer holds back
// received texts, and an offer of a guest transfer never opens the receive sheet.
#include <string>

#include "app/kit/model/app_model.h"

namespace marn::ui {

struct SheetChoice {
  enum class Kind { none, pairing, guest, receive, text };
  Kind kind = Kind::none;
  // The transfer id of the offer or the text shown; a new one is a new sheet.
  std::string id{};
  bool operator==(const SheetChoice&) const = default;
};

SheetChoice chooseSheet(const kit::AppModel& model);

}  // namespace marn::ui
