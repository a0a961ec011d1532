/*
 * Pairs the width the layout asks for, margins added, with the height it needs at the widget's
 * current width.
 */
#include "app/ui/base/height_at_width.h"

#include <QLayout>

namespace marn::ui::base {

QSize HeightAtWidthWidget::sizeHint() const {
  const QLayout* own = layout();
  if (own == nullptr || !own->hasHeightForWidth()) return QWidget::sizeHint();
  const QMargins margins = contentsMargins();
  return {own->sizeHint().width() + margins.left() + margins.right(), heightForWidth(width())};
}

}  // namespace marn::ui::base
