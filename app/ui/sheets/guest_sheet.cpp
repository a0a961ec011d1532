#include "app/ui/sheets/guest_sheet.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

Sheet* makeGuestSheet(Context& context) { return placeholderSheet("GuestSheet", context.window()); }

}  // namespace marn::ui
