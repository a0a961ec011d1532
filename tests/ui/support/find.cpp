/*
 * Matches widgets on the name Qt's accessibility layer reports, trying a root before its
 * descendants and taking the first match, hidden widgets included.
 */
#include "tests/ui/support/find.h"

#include <QAccessible>
#include <QApplication>

namespace marn::ui::test {

QString accessibleName(QWidget* widget) {
  // A widget without an accessible interface gets an empty name, so a search for an empty name can
  // match it.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face ? face->text(QAccessible::Name) : QString();
}

QWidget* findByName(QWidget* root, const QString& name) {
  if (!root) return nullptr;
  if (accessibleName(root) == name) return root;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (accessibleName(child) == name) return child;
  }
  return nullptr;
}

QWidget* findAnywhere(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (QWidget* found = findByName(top, name)) return found;
  }
  return nullptr;
}

}  // namespace marn::ui::test
