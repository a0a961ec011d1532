#pragma once
// The pairing sheet: shows the model's pairing flow and ends it through model operations.
#include "app/ui/base/context.h"
#include "app/ui/base/sheet.h"

namespace marn::ui::sheets {

base::Sheet* makePairingSheet(base::Context& context);

}  // namespace marn::ui::sheets
