#include "app/ui/sheets/text_sheet.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

Sheet* makeTextSheet(Context& context, const kit::TransferInfo&) { return placeholderSheet("TextSheet", context.window()); }

}  // namespace marn::ui
