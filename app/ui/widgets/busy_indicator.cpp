/*
 * Makes a progress bar whose range of 0 to 0 puts it in Qt's busy mode.
 */
#include "app/ui/widgets/busy_indicator.h"

#include <QProgressBar>

namespace marn::ui::widgets {

QProgressBar* busyIndicator(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(40, 8);
  return bar;
}

}  // namespace marn::ui::widgets
