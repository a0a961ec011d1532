#include "app/ui/sheets/pairing_sheet.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

Sheet* makePairingSheet(Context& context) { return placeholderSheet("PairingSheet", context.window()); }

}  // namespace marn::ui
