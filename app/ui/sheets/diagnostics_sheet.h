#pragma once
// The diagnostics sheet; it calls done when it closes itself.
#include <functional>

#include <QPointer>

#include "app/ui/base/context.h"
#include "app/ui/base/sheet.h"

namespace marn::ui::sheets {

base::Sheet* makeDiagnosticsSheet(base::Context& context, std::function<void()> done);
// Opens the diagnostics over `over` (the main window when none) unless `shown` holds them
// already; "Done" closes them.
void openDiagnosticsSheet(base::Context& context, QPointer<base::Sheet>& shown, QWidget* over = nullptr);

}  // namespace marn::ui::sheets
