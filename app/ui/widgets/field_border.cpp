#include "app/ui/widgets/field_border.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>

namespace marn::ui::widgets {

namespace {

// A framed scroll area paints only its frame itself (the text is the viewport's), so the
// frame is replaced by taking over the box's own paint event.
class FieldBorder : public QObject {
public:
  explicit FieldBorder(QFrame& field) : QObject(&field), field_(field) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &field_ || event->type() != QEvent::Paint) return false;
    QPainter painter(&field_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& shown = field_.palette();
    QColor edge = shown.color(QPalette::WindowText);
    edge.setAlphaF(0.3f);
    if (field_.hasFocus()) edge = shown.color(QPalette::Highlight);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(field_.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    return true;
  }

private:
  QFrame& field_;
};

}  // namespace

void showFieldBorder(QFrame& field) { field.installEventFilter(new FieldBorder(field)); }

}  // namespace marn::ui::widgets
