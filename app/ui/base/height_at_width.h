#pragma once
// A widget whose layout's height follows its width (wrapped text, a column of cards), with a
// size hint whose height is the one for the width it stands at. Qt's own hint asks the layout
// for its height at the hint's width, a second width beside the one the widget is laid out
// at: every layout above a long column of cards then had it measured at both widths on each
// change, and the answer for the second width places nothing (a layout gives such a widget
// the height for the width it gives it).
#include <QWidget>

namespace marn::ui::base {

class HeightAtWidthWidget : public QWidget {
public:
  using QWidget::QWidget;

  QSize sizeHint() const override;
};

}  // namespace marn::ui::base
