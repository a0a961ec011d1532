#pragma once
// This computer: its name, identity and reachability, shown by the devices section.
#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeThisComputerView(Context& context, QWidget* parent);

}  // namespace marn::ui
