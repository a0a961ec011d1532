/*
 * Lays a step out as one column of title, content and buttons, and routes its keys. Return and Esc
 * are accepted here whatever the step does with them, so they do not travel on to the sheet; other
 * keys take the usual path.
 */
#include "app/ui/sheets/step_frame.h"

#include <QApplication>
#include <QKeyEvent>

#include "app/ui/sheets/sheet_keys.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

StepFrame::StepFrame(base::Context& context, QWidget* parent, QWidget* badge) : QWidget(parent), context_(context) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(14);
  title_ = wrappedLabel({}, Look::title, this);
  if (badge) {
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(title_, 1);
    header->addWidget(badge, 0, Qt::AlignVCenter);
    column_->addLayout(header);
  } else {
    column_->addWidget(title_);
  }
  content_ = new QVBoxLayout;
  content_->setSpacing(14);
  column_->addLayout(content_);
  column_->addSpacing(4);
  buttons_ = new QHBoxLayout;
  buttons_->addStretch(1);
  column_->addLayout(buttons_);
  // Lets the frame itself hold the focus, which showEvent relies on.
  setFocusPolicy(Qt::StrongFocus);
}

QPushButton* StepFrame::addButton(QPushButton* button) {
  buttons_->addWidget(button);
  return button;
}

QHBoxLayout* StepFrame::addButtonRowAbove() {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // Taking the button row's index pushes that row down: as built it is item 3, so the new row
  // becomes 3 and the buttons 4.
  column_->insertLayout(column_->indexOf(buttons_), row);
  return row;
}

void StepFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A field of the step that already has the focus keeps it.
  if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

}  // namespace marn::ui::sheets

namespace marn::ui::sheets {

void StepFrame::keyPressEvent(QKeyEvent* event) {
  if (isReturnKey(*event)) {
    event->accept();
    if (!returnToFocusedButton(*this)) returnPressed();
    return;
  }
  if (isEscapeKey(*event)) {
    event->accept();
    escapePressed();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace marn::ui::sheets
