#pragma once
// The sheet of a received text; dismissing it removes the text from the model.
#include "app/ui/base/context.h"
#include "app/ui/base/sheet.h"

namespace marn::ui::sheets {

base::Sheet* makeTextSheet(base::Context& context, const kit::protocol::TransferInfo& text);

}  // namespace marn::ui::sheets
