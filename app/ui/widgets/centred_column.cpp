/*
 * Nests a scroll area, a canvas and the column inside the page, which must not have a layout yet.
 */
#include "app/ui/widgets/centred_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/base/height_at_width.h"

namespace marn::ui::widgets {

QWidget* makeCentredColumn(QWidget& page, int maxWidth) {
  auto* outer = new QVBoxLayout(&page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(&page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* canvas = new base::HeightAtWidthWidget(scroll);
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* column = new base::HeightAtWidthWidget(canvas);
  column->setMaximumWidth(maxWidth);
  centring->addStretch(1);
  // At 100 parts against 1 on each side the column gets nearly the full width; once maxWidth stops
  // it, the two stretches share the rest equally.
  centring->addWidget(column, 100);
  centring->addStretch(1);
  scroll->setWidget(canvas);
  return column;
}

}  // namespace marn::ui::widgets
