#pragma once
// The devices section: the device list with its detail, nearby computers and this computer.
#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeDevicesView(Context& context, QWidget* parent);

}  // namespace marn::ui
