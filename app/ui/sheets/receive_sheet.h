#pragma once
// The sheet of an incoming offer; answering it removes the offer from the model.
#include "app/ui/base/context.h"
#include "app/ui/base/sheet.h"

namespace marn::ui::sheets {

base::Sheet* makeReceiveSheet(base::Context& context, const kit::protocol::Offer& offer);

}  // namespace marn::ui::sheets
