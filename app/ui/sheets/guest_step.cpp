/*
 * Builds the shared frame of the guest steps and routes their keys. Subclasses fill it from their
 * constructors with texts and buttons, and may register one button for Return and one for Esc; the
 * key handlers then click that button, so a key and a mouse click run the same action. The two
 * code label helpers work together: one creates the label, the other fills it.
 */
#include "app/ui/sheets/guest_step.h"

#include <QFontDatabase>

#include "app/ui/base/plain_label.h"
#include "app/ui/sheets/guest_rules.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/widgets/text_actions.h"

namespace marn::ui::sheets {

GuestStep::GuestStep(base::Context& context, const std::string& title, QWidget* parent)
    : StepFrame(context, parent, new widgets::GuestBadge(nullptr)), upperButtons_(addButtonRowAbove()) {
  setTitle(title);
}

// Does nothing, for steps whose content is fixed once built.
void GuestStep::show(const kit::model::GuestFlow&) {}

// Names come from the other computer: never markup.
// A peer's name goes into a title isolated (cleaned as it went in), and stays so.
void GuestStep::setTitle(const std::string& title) { base::setPlainText(*titleLabel(), title); }

// Connects the action first, then hands the button to the StepFrame overload that places it in the
// row.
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

QLabel* GuestStep::addText(const std::string& text, Look look) {
  QLabel* label = wrappedLabel(text, look, this);
  content()->addWidget(label);
  return label;
}

void GuestStep::returnPressed() {
  if (return_ && return_->isEnabled()) return_->click();
}

void GuestStep::escapePressed() {
  if (escape_ && escape_->isEnabled()) escape_->click();
}

QLabel* guestCodeLabel(int pointSize, QWidget* parent) {
  auto* label = base::plainTextLabel(parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(pointSize);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

// The visible text and the accessible name are set together, so a screen reader does not keep
// announcing an earlier code.
void showGuestCode(QLabel& label, const std::string& shown, const std::string& code) {
  label.setText(qText(shown));
  label.setAccessibleName(qText(spokenCode(code)));
}

}  // namespace marn::ui::sheets
