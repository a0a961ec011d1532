#pragma once
// The guest sheet: shows the model's guest flow and ends it through model operations.
#include "app/ui/base/context.h"
#include "app/ui/base/sheet.h"

namespace marn::ui::sheets {

base::Sheet* makeGuestSheet(base::Context& context);

}  // namespace marn::ui::sheets
