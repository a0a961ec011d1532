/*
 * A plain Return or Enter is consumed here even when it presses nothing, and other keys go on to
 * the base sheet.
 */
#include "app/ui/sheets/return_sheet.h"

#include <QKeyEvent>

#include "app/ui/sheets/sheet_keys.h"

namespace marn::ui::sheets {

void ReturnSheet::keyPressEvent(QKeyEvent* event) {
  if (isReturnKey(*event)) {
    event->accept();
    if (!returnToFocusedButton(*this) && return_ && return_->isEnabled()) return_->click();
    return;
  }
  base::Sheet::keyPressEvent(event);
}

}  // namespace marn::ui::sheets
