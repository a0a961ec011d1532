/*
 * Gives the pairing steps their common parts: title, buttons, error line and the handling of Esc.
 * Subclasses call these helpers while they build themselves, and the frame remembers the Cancel
 * button so that Esc and a click take the same path.
 */
#include "app/ui/sheets/pairing_step.h"

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

Step::Step(base::Context& context, const std::string& title, QWidget* parent) : StepFrame(context, parent) {
  setTitle(title);
}

void Step::setTitle(const std::string& title) { titleLabel()->setText(qText(title)); }

// Connects no action; the caller does that with the returned button.
QPushButton* Step::addButton(const std::string& text) { return addButton(sheetButton(text, this)); }

QPushButton* Step::addLeadingButton(const std::string& text) {
  QPushButton* button = sheetButton(text, this);
  buttons()->insertWidget(0, button);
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
  content()->addWidget(line);
  return line;
}

// Without an error the line is hidden and emptied, so an old message does not linger.
void Step::showError(QLabel* line, const std::optional<std::string>& error) {
  line->setVisible(error.has_value());
  line->setText(qText(error.value_or("")));
}

QPushButton* Step::addCancelButton() {
  cancel_ = addButton(kit::strings::L10n::commonCancel());
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { sheet_actions::cancelPairing(model()); });
  return cancel_;
}

// A step that added no Cancel button ignores Esc.
void Step::escapePressed() {
  if (cancel_) cancel_->click();
}

}  // namespace marn::ui::sheets
