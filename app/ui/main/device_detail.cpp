#include "app/ui/main/device_detail.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeDeviceDetail(Context&, const std::string&, QWidget* parent) { return placeholderView("DeviceDetail", parent); }

}  // namespace marn::ui
