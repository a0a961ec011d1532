#include "app/ui/sheets/guest_step.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "app/ui/sheets/guest_rules.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/widgets/text_actions.h"

namespace marn::ui {

GuestStep::GuestStep(Context& context, const std::string& title, QWidget* parent) : QWidget(parent), context_(context) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  title_ = wrappedLabel({}, Look::title, this);
  setTitle(title);
  header->addWidget(title_, 1);
  header->addWidget(new GuestBadge(this), 0, Qt::AlignVCenter);
  column->addLayout(header);
  content_ = new QVBoxLayout;
  content_->setSpacing(14);
  column->addLayout(content_);
  column->addSpacing(4);
  upperButtons_ = new QHBoxLayout;
  upperButtons_->addStretch(1);
  column->addLayout(upperButtons_);
  buttons_ = new QHBoxLayout;
  buttons_->addStretch(1);
  column->addLayout(buttons_);
  setFocusPolicy(Qt::StrongFocus);
}

void GuestStep::show(const kit::GuestFlow&) {}

// Names come from the other computer: never markup.
void GuestStep::setTitle(const std::string& title) { setPlainText(*title_, title, Shown::safe); }

QPushButton* GuestStep::addButton(const std::string& text, std::function<void()> action) {
  QPushButton* button = sheetButton(text, this);
  connect(button, &QPushButton::clicked, this, std::move(action));
  return addButton(button);
}

QPushButton* GuestStep::addUpperButton(const std::string& text, std::function<void()> action) {
  QPushButton* button = sheetButton(text, this);
  connect(button, &QPushButton::clicked, this, std::move(action));
  upperButtons_->addWidget(button);
  return button;
}

QPushButton* GuestStep::addButton(QPushButton* button) {
  buttons_->addWidget(button);
  return button;
}

QLabel* GuestStep::addText(const std::string& text, Look look) {
  QLabel* label = wrappedLabel(text, look, this);
  content_->addWidget(label);
  return label;
}

void GuestStep::keyPressEvent(QKeyEvent* event) {
  const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
  QPushButton* target = nullptr;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) target = return_;
  if (plain && event->key() == Qt::Key_Escape) target = escape_;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)) {
    event->accept();
    if (target && target->isEnabled()) target->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void GuestStep::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

QLabel* guestCodeLabel(int pointSize, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(pointSize);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

void showGuestCode(QLabel& label, const std::string& shown, const std::string& code) {
  label.setText(qText(shown));
  label.setAccessibleName(qText(spokenCode(code)));
}

}  // namespace marn::ui
