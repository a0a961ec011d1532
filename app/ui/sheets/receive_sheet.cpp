#include "app/ui/sheets/receive_sheet.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

Sheet* makeReceiveSheet(Context& context, const kit::Offer&) { return placeholderSheet("ReceiveSheet", context.window()); }

}  // namespace marn::ui
