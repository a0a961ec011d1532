/*
 * Builds a widget or a sheet that shows only its name, with the sheet wrapping the widget. The
 * inner widgets belong to their Qt parents. The name also becomes the object name, so in a sheet
 * both the sheet and the view inside it carry it.
 */
#include "app/ui/base/placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/base/sheet.h"

namespace marn::ui {

QWidget* placeholderView(const std::string& name, QWidget* parent) {
  auto* view = new QWidget(parent);
  auto* layout = new QVBoxLayout(view);
  auto* label = new QLabel(QString::fromStdString(name), view);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(label);
  view->setObjectName(QString::fromStdString(name));
  return view;
}

Sheet* placeholderSheet(const std::string& name, QWidget* window) {
  auto* sheet = new Sheet(window);
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(placeholderView(name, sheet));
  sheet->setObjectName(QString::fromStdString(name));
  sheet->resize(420, 260);
  return sheet;
}

}  // namespace marn::ui
