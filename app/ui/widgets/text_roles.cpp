/*
 * Gives a widget one named text style by setting either its font or its palette role. Size roles
 * are computed afresh from the application's font or the system's fixed font, not from what the
 * widget has now, so applying one again adds nothing up.
 */
#include "app/ui/widgets/text_roles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <algorithm>
#include <QWidget>

namespace marn::ui::widgets {

namespace {

QFont sizedFont(QFont font, qreal delta, QFont::Weight weight) {
  // The size follows the application's font even for the fixed family, with 6 points as the floor:
  // a 7-point body less 2 would give 5, so 6 is used.
  font.setPointSizeF(std::max<qreal>(6, QApplication::font().pointSizeF() + delta));
  font.setWeight(weight);
  return font;
}

}  // namespace

void setTextRole(QWidget& widget, TextRole role) {
  const QFont body = QApplication::font();
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  switch (role) {
    case TextRole::largeTitle:
      // sizedFont adds the body size back, so a 10-point body gives 10 + 14 = 24.
      widget.setFont(sizedFont(body, 24 - body.pointSizeF(), QFont::Bold));
      break;
    case TextRole::title2:
      widget.setFont(sizedFont(body, 5, QFont::DemiBold));
      break;
    case TextRole::headline:
      widget.setFont(sizedFont(body, 0, QFont::DemiBold));
      break;
    case TextRole::callout:
      widget.setFont(sizedFont(body, -1, QFont::Normal));
      break;
    case TextRole::caption:
      widget.setFont(sizedFont(body, -2, QFont::Normal));
      break;
    case TextRole::monospaced:
      widget.setFont(sizedFont(fixed, 0, QFont::Normal));
      break;
    case TextRole::monospacedCallout:
      widget.setFont(sizedFont(fixed, -1, QFont::Normal));
      break;
    case TextRole::monospacedCaption:
      widget.setFont(sizedFont(fixed, -2, QFont::Normal));
      break;
    case TextRole::secondary:
      // A role rather than a colour, so that a change between light and dark reaches it.
      widget.setForegroundRole(QPalette::PlaceholderText);
      break;
  }
}

}  // namespace marn::ui::widgets
