#pragma once
// The outline of a coffee mug with a heart on it, drawn on a 24-unit grid scaled to the
// shorter side of the rectangle: the icon beside the donation link.
#include <QIcon>
#include <QPainterPath>

namespace marn::ui::base {

QPainterPath coffeeMugPath(const QRectF& rect);
// Stroked in `color` with round caps and joins.
QIcon coffeeMugIcon(const QColor& color, int size);

}  // namespace marn::ui::base
