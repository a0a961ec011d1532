#pragma once
// The detail of one paired device, shown by the devices section.
#include <string>

#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeDeviceDetail(Context& context, const std::string& deviceId, QWidget* parent);

}  // namespace marn::ui
