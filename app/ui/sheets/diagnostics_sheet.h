#pragma once
// The diagnostics sheet; it calls done when it closes itself.
#include <functional>

#include "app/ui/base/context.h"
#include "app/ui/base/sheet.h"

namespace marn::ui {

Sheet* makeDiagnosticsSheet(Context& context, std::function<void()> done);

}  // namespace marn::ui
