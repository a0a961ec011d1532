/*
 * Paints the whole button itself instead of leaving it to the style. The size hint and the
 * painting take their font from the same pillFont, so the label is measured as it is drawn.
 */
#include "app/ui/base/pill_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

#include "app/ui/base/style.h"

namespace marn::ui::base {

namespace {
constexpr int pillHeight = 28;
constexpr int pillPadding = 14;

QFont pillFont(QFont font) {
  // pointSizeF is -1 for a font sized in pixels, so such a font becomes 10 points as well.
  font.setPointSizeF(std::max(font.pointSizeF(), 10.0));
  font.setWeight(QFont::DemiBold);
  return font;
}
}  // namespace

PillButton::PillButton(const std::string& label, QWidget* parent)
    : QPushButton(QString::fromStdString(label), parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
  const QFontMetrics metrics(pillFont(font()));
  // A text height of 17 gives 25 and stays at 28, while 24 gives 32, so a large font gets a taller
  // pill.
  return {metrics.horizontalAdvance(text()) + 2 * pillPadding, std::max(pillHeight, metrics.height() + 8)};
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1.0 : 0.45);
  QColor fill = app_style::accent();
  if (isDown()) fill.setAlphaF(0.75f);
  const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  painter.fillPath(capsule, fill);
  if (hasFocus()) {
    QPen ring(app_style::accentText(), 1.5);
    painter.setPen(ring);
    painter.drawPath(capsule);
  }
  painter.setPen(app_style::onAccent());
  painter.setFont(pillFont(font()));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace marn::ui::base
