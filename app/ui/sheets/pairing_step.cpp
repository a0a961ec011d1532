#include "app/ui/sheets/pairing_step.h"

#include <QApplication>
#include <QKeyEvent>

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui {

Step::Step(Context& context, const std::string& title, QWidget* parent) : QWidget(parent), context_(context) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  title_ = wrappedLabel(title, Look::title, this);
  column->addWidget(title_);
  content_ = new QVBoxLayout;
  content_->setSpacing(14);
  column->addLayout(content_);
  column->addSpacing(4);
  buttons_ = new QHBoxLayout;
  buttons_->addStretch(1);
  column->addLayout(buttons_);
  // The step takes the keys no field of it uses, so that the sheet never acts on them.
  setFocusPolicy(Qt::StrongFocus);
}

void Step::setTitle(const std::string& title) { title_->setText(qText(title)); }

QPushButton* Step::addButton(const std::string& text) { return addButton(sheetButton(text, this)); }

QPushButton* Step::addLeadingButton(const std::string& text) {
  QPushButton* button = sheetButton(text, this);
  buttons_->insertWidget(0, button);
  return button;
}

QPushButton* Step::addButton(QPushButton* button) {
  buttons_->addWidget(button);
  return button;
}

QPushButton* Step::addDefaultButton(const std::string& text, std::function<void()> action) {
  QPushButton* button = addButton(text);
  button->setDefault(true);
  QObject::connect(button, &QPushButton::clicked, this, std::move(action));
  return button;
}

QLabel* Step::addErrorLine() {
  QLabel* line = wrappedLabel({}, Look::error, this);
  line->hide();
  content_->addWidget(line);
  return line;
}

void Step::showError(QLabel* line, const std::optional<std::string>& error) {
  line->setVisible(error.has_value());
  line->setText(qText(error.value_or("")));
}

QPushButton* Step::addCancelButton() {
  cancel_ = addButton(kit::L10n::commonCancel());
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { sheet_actions::cancelPairing(model()); });
  return cancel_;
}

void Step::escapePressed() {
  if (cancel_) cancel_->click();
}

void Step::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      event->accept();
      returnPressed();
      return;
    case Qt::Key_Escape:
      event->accept();
      escapePressed();
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void Step::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

}  // namespace marn::ui
