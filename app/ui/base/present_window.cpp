/*
 * Places a window only while the caller's flag is unset, sets that flag, and shows, raises and
 * activates the window on every call.
 */
#include "app/ui/base/present_window.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace marn::ui::base {

void presentWindow(QWidget& window, bool& placed) {
  if (!placed) {
    placed = true;
    if (const QScreen* screen = QApplication::primaryScreen()) {
      window.move(screen->availableGeometry().center() - window.rect().center());
    }
  }
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace marn::ui::base
