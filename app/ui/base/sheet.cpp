#include "app/ui/base/sheet.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace marn::ui {

Sheet::Sheet(QWidget* window) : QDialog(window) {
  setWindowModality(Qt::WindowModal);
  setModal(true);
  // No close button where the window manager honours the hint; closeEvent holds it anyway.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
}

void Sheet::closeFromModel() {
  closing_ = true;
  QDialog::done(QDialog::Accepted);
}

void Sheet::reject() {
  // Esc, the close button and the window system asking: only the model ends a sheet.
  if (closing_) QDialog::reject();
}

void Sheet::closeEvent(QCloseEvent* event) {
  if (closing_) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
}

void Sheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !closing_) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace marn::ui
