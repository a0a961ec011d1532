#include "app/ui/widgets/detail_group.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/base/flow_layout.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::widgets {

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
    auto* heading = base::plainTextLabel(title, this);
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
  // Where title and value do not fit side by side, the value goes under the title, at the
  // trailing edge, and its own parts wrap in turn: the row never widens the page.
  auto* row = new base::FlowLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  // At least 12 points between title and value, however wide the value.
  row->setSpacings(12, 4);
  row->setTrailing(true);
  auto* heading = base::plainTextLabel(title, this);
  heading->setWordWrap(true);
  heading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(heading);
  auto* valueBox = new QWidget(this);
  auto* valueLine = new base::FlowLayout(valueBox);
  valueLine->setSpacings(6, 4);
  valueLine->setTrailing(true);
  for (QWidget* value : values) {
    if (auto* label = qobject_cast<QLabel*>(value)) setTextRole(*label, TextRole::secondary);
    value->setParent(valueBox);
    valueLine->addWidget(value);
  }
  row->addWidget(valueBox);
}

RowDivider::RowDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void RowDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor ink = palette().color(QPalette::WindowText);
  ink.setAlphaF(0.15);
  painter.fillRect(QRect(12, 0, width() - 12, 1), ink);
}

}  // namespace marn::ui::widgets
