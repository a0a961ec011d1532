#include "app/ui/sheets/return_sheet.h"

#include <QKeyEvent>

namespace marn::ui {

void ReturnSheet::keyPressEvent(QKeyEvent* event) {
  const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    if (return_ && return_->isEnabled()) return_->click();
    return;
  }
  Sheet::keyPressEvent(event);
}

}  // namespace marn::ui
