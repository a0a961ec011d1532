#pragma once
// The text styles the panes name (headline, callout, caption, secondary...), derived from
// the application's font and palette, since Qt has no such styles of its own.
#include <QFont>

class QWidget;

namespace marn::ui::widgets {

enum class TextRole {
  // Sizes and weights.
  largeTitle,  // 24 points, bold: a page's name
  title2,      // a sheet's title, semibold
  headline,    // a group's title: the body size, semibold
  callout,     // one point below the body
  caption,     // two points below the body
  monospaced,  // the body size in the fixed font
  monospacedCallout,
  monospacedCaption,
  // The dimmed colour of values and notes; it combines with a size.
  secondary,
};

// Applies one role to the widget; colour roles keep the widget's font, size roles its colour.
void setTextRole(QWidget& widget, TextRole role);

}  // namespace marn::ui::widgets
