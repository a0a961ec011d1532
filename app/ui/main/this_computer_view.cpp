#include "app/ui/main/this_computer_view.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeThisComputerView(Context&, QWidget* parent) { return placeholderView("ThisComputerView", parent); }

}  // namespace marn::ui
