#include "app/ui/main/devices_view.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeDevicesView(Context&, QWidget* parent) { return placeholderView("DevicesView", parent); }

}  // namespace marn::ui
