/*
 * Measures a laid-out sheet in two steps: its height against what its layout asks for, then its
 * visible descendants one by one. The first problem found ends the check and is returned as text.
 */
#include "tests/ui/support/sheet_geometry.h"

#include <QAbstractButton>
#include <QLayout>
#include <QPlainTextEdit>
#include <QWidget>

#include "tests/ui/support/find.h"

namespace marn::ui::test {

std::string sheetFitProblem(QWidget& sheet) {
  QLayout* layout = sheet.layout();
  if (!layout) return "no layout";
  // Wrapped text makes the height depend on the width, so the plain size hint would not do there.
  const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet.width())
                                                 : layout->totalSizeHint().height();
  if (sheet.height() != needed) {
    return "the sheet is " + std::to_string(sheet.height()) + " high, its content needs " + std::to_string(needed);
  }
  for (QWidget* widget : sheet.findChildren<QWidget*>()) {
    // Visibility is asked relative to the sheet, so hidden parts are skipped even while the sheet
    // itself is not shown.
    if (widget->isWindow() || !widget->isVisibleTo(&sheet)) continue;
    const QRect at(widget->mapTo(&sheet, QPoint(0, 0)), widget->size());
    const std::string what = widget->metaObject()->className() + std::string(" \"") +
                             accessibleName(widget).toStdString() + "\"";
    // Positions are in the sheet's coordinates, however deeply the widget is nested.
    if (!sheet.rect().contains(at)) return what + " lies outside the sheet";
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QPlainTextEdit*>(widget);
    // A control of fixed height (a text box sized to its lines) needs that; any other its hint.
    const bool fixed = widget->minimumHeight() == widget->maximumHeight();
    const int needs = fixed ? widget->minimumHeight() : widget->minimumSizeHint().height();
    if (control && widget->height() < needs) return what + " is squeezed";
  }
  return {};
}

}  // namespace marn::ui::test
