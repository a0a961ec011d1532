#include "app/ui/sheets/sheet_keys.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace marn::ui::sheets {

namespace {

// Hangs on the button it guards, so the rule goes wherever the button goes.
class ReturnGate : public QObject {
public:
  ReturnGate(QAbstractButton& button, std::function<bool()> allows) : QObject(&button), allows_(std::move(allows)) {}
  bool allows() const { return allows_ && allows_(); }

private:
  std::function<bool()> allows_;
};

const ReturnGate* gateOf(const QAbstractButton& button) {
  for (QObject* child : button.children()) {
    if (const auto* gate = dynamic_cast<const ReturnGate*>(child)) return gate;
  }
  return nullptr;
}

}  // namespace

void keepFromReturn(QAbstractButton& button, std::function<bool()> allows) {
  // A push button that takes Return by itself (a default or auto-default one) would pass the gate.
  if (auto* push = qobject_cast<QPushButton*>(&button)) push->setAutoDefault(false);
  delete gateOf(button);
  new ReturnGate(button, std::move(allows));
}

bool isReturnKey(const QKeyEvent& event) {
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && !(event.modifiers() & ~Qt::KeypadModifier);
}

bool isEscapeKey(const QKeyEvent& event) { return event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier; }

bool returnToFocusedButton(QWidget& within) {
  QWidget* focused = within.window()->focusWidget();
  if (!focused || !within.isAncestorOf(focused)) return false;
  // Radio buttons and check boxes are choices, not actions: Return there is the sheet's.
  auto* button = qobject_cast<QAbstractButton*>(focused);
  if (!qobject_cast<QPushButton*>(focused) && !qobject_cast<QToolButton*>(focused)) return false;
  const ReturnGate* gate = gateOf(*button);
  if (button->isEnabled() && (!gate || gate->allows())) button->click();
  return true;
}

}  // namespace marn::ui::sheets
