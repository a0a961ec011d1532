#pragma once
// A page's content as one column of at most `maxWidth`, centred in a frameless vertical scroll
// area that fills `page` (the history and transfers pages read this way at any window width).
class QWidget;

namespace marn::ui::widgets {

// Returns the column; give it a layout.
QWidget* makeCentredColumn(QWidget& page, int maxWidth);

}  // namespace marn::ui::widgets
