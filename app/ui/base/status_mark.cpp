/*
 * Draws a round connection mark, either live in the widget or into an icon's pixmaps, both through
 * paintMark. A connection is first turned into a symbol name, and that name alone decides fill,
 * dashes and slash. setConnection stores the state and asks for the repaint that reads it.
 */
#include "app/ui/base/status_mark.h"

#include <QPainter>
#include <QPixmap>

#include "app/ui/base/style.h"

namespace marn::ui::base {

StatusMark::StatusMark(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
}

const char* StatusMark::symbol(std::optional<kit::strings::Connection> connection) {
  if (!connection) return "circle.dotted";
  return kit::strings::isDirect(*connection) ? "circle.fill" : "circle.slash";
}

void StatusMark::setConnection(std::optional<kit::strings::Connection> connection) {
  if (connection == connection_) return;
  connection_ = connection;
  update();
}

QSize StatusMark::sizeHint() const { return {10, 10}; }

void StatusMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // One pixel under the shorter side leaves room for smooth edges: 10 by 10 gives a 9 pixel circle
  // at offset 0.5.
  const qreal side = std::min(width(), height()) - 1.0;
  paintMark(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol(connection_));
}

QIcon StatusMark::markIcon(const char* symbol, int side, QSize canvas) {
  QIcon icon;
  // One picture per pixel ratio, so that none is scaled to another size.
  for (const int ratio : {1, 2}) {
    QPixmap pixmap(canvas * ratio);
    // From here the painter works in logical units: at ratio 2 a canvas 20 wide has 40 pixels but
    // is drawn on as 20.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QPointF corner((canvas.width() - side) / 2.0, (canvas.height() - side) / 2.0);
    paintMark(painter, QRectF(corner + QPointF(0.5, 0.5), QSizeF(side - 1.0, side - 1.0)), symbol);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void StatusMark::paintMark(QPainter& painter, const QRectF& box, std::string_view drawn) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (drawn == "circle.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(app_style::success());
    painter.drawEllipse(box);
  } else {
    // The outlined marks take the tertiary colour of the palette shown.
    QPen pen(app_style::tertiary(), 1.3);
    // Dash lengths count in pen widths, so at 1.3 a dash is about 1.6 long and a gap about 1.8.
    if (drawn == "circle.dotted") pen.setDashPattern({1.2, 1.4});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the outline and reaches 0.65 outwards, so the ring is pulled in to
    // stay inside the box.
    const QRectF ring = box.adjusted(1, 1, -1, -1);
    painter.drawEllipse(ring);
    if (drawn == "circle.slash") painter.drawLine(ring.bottomLeft(), ring.topRight());
  }
  painter.restore();
}

}  // namespace marn::ui::base
