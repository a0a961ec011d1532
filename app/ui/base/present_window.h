#pragma once
// Shows a window of the application's own (About, welcome) and brings it forward; the first
// time it is centred on the main screen, later it stays where the user put it.
class QWidget;

namespace marn::ui::base {

void presentWindow(QWidget& window, bool& placed);

}  // namespace marn::ui::base
