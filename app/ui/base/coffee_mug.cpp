/*
 * Builds the mug as one vector path of body, handle and heart, then strokes it into pixmaps for an
 * icon. Coordinates are given in grid units and converted to the target rectangle while the path
 * is built. Both pixmap sizes draw the same path, so they differ only in resolution.
 */
#include "app/ui/base/coffee_mug.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPixmap>

namespace marn::ui::base {

namespace {

// An arc as 24 straight pieces, so the outline is the same whatever draws it.
void arc(QPainterPath& path, QPointF centre, double radius, double start, double sweep, double unit, QPointF origin) {
  // Starts at 1 because the path must already stand at the arc's first point.
  for (int i = 1; i <= 24; ++i) {
    const double angle = (start + i * sweep / 24) * std::numbers::pi / 180;
    path.lineTo(origin + (centre + radius * QPointF(std::cos(angle), std::sin(angle))) * unit);
  }
}

}  // namespace

QPainterPath coffeeMugPath(const QRectF& rect) {
  const double u = std::min(rect.width(), rect.height()) / 24;
  const QPointF o = rect.topLeft();
  const auto at = [&](double x, double y) { return o + QPointF(x, y) * u; };
  QPainterPath path;
  path.moveTo(at(4.5, 8));
  path.lineTo(at(15.5, 8));
  path.lineTo(at(15.5, 14));
  arc(path, {10.5, 14}, 5, 0, 90, u, o);
  path.lineTo(at(9.5, 19));
  arc(path, {9.5, 14}, 5, 90, 90, u, o);
  path.closeSubpath();
  path.moveTo(at(15.5, 9.5));
  path.lineTo(at(16.8, 9.5));
  arc(path, {16.8, 11.9}, 2.4, -90, 180, u, o);
  path.lineTo(at(15.2, 14.3));
  // Half the distance from (7.9, 13.6) to (10, 12.2), so each half circle of the heart begins
  // exactly where the path stands and the two meet at (10, 12.2).
  const double r = std::hypot(2.1, 1.4) / 2;
  path.moveTo(at(10, 15.6));
  path.lineTo(at(7.9, 13.6));
  arc(path, {8.95, 12.9}, r, 146.30993247402023, 180, u, o);
  arc(path, {11.05, 12.9}, r, 213.69006752597977, 180, u, o);
  path.closeSubpath();
  return path;
}

QIcon coffeeMugIcon(const QColor& color, int size) {
  QIcon icon;
  for (const int scale : {1, 2}) {
    QPixmap pixmap(size * scale, size * scale);
    pixmap.fill(Qt::transparent);
    // Lets the painter work in logical units: at size 16 the second pixmap has 32 pixels a side,
    // yet the path is still laid out in 16.
    pixmap.setDevicePixelRatio(scale);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 17.0 / 15 * size / 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(coffeeMugPath(QRectF(0, 0, size, size)));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace marn::ui::base
