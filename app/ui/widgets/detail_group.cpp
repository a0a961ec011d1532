#include "app/ui/widgets/detail_group.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/widgets/text_roles.h"

namespace marn::ui {

namespace {

// The rounded box behind a group's rows: the text colour at 4 % over the window, outlined
// at 8 %, so that it reads on light and dark palettes alike.
class DetailBox : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = palette().color(QPalette::WindowText);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    ink.setAlphaF(0.04);
    painter.fillPath(shape, ink);
    ink.setAlphaF(0.08);
    painter.setPen(QPen(ink, 1));
    painter.drawPath(shape);
  }
};

}  // namespace

DetailGroup::DetailGroup(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (!title.isEmpty()) {
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    setTextRole(*heading, TextRole::headline);
    heading->setContentsMargins(2, 0, 0, 0);
    column->addWidget(heading);
  }
  auto* box = new DetailBox(this);
  parts_ = new QVBoxLayout(box);
  parts_->setContentsMargins(0, 0, 0, 0);
  parts_->setSpacing(0);
  column->addWidget(box);
}

void DetailGroup::add(QWidget* part) { parts_->addWidget(part); }

void DetailGroup::clear() {
  while (QLayoutItem* item = parts_->takeAt(0)) {
    if (QWidget* part = item->widget()) part->deleteLater();
    delete item;
  }
}

DetailRow::DetailRow(const QString& title, std::initializer_list<QWidget*> values, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(6);
  auto* heading = new QLabel(title, this);
  heading->setTextFormat(Qt::PlainText);
  // A long title wraps before it pushes the value out of the row.
  heading->setWordWrap(true);
  heading->setMinimumWidth(80);
  row->addWidget(heading, 1, Qt::AlignVCenter);
  // At least 12 points between title and value, however wide the value.
  row->addSpacing(6);
  for (QWidget* value : values) {
    if (auto* label = qobject_cast<QLabel*>(value)) setTextRole(*label, TextRole::secondary);
    row->addWidget(value, 0, Qt::AlignVCenter);
  }
}

RowDivider::RowDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void RowDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor ink = palette().color(QPalette::WindowText);
  ink.setAlphaF(0.15);
  painter.fillRect(QRect(12, 0, width() - 12, 1), ink);
}

}  // namespace marn::ui
