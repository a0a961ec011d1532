#include "app/ui/sheets/diagnostics_sheet.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

Sheet* makeDiagnosticsSheet(Context& context, std::function<void()>) {
  return placeholderSheet("DiagnosticsSheet", context.window());
}

}  // namespace marn::ui
