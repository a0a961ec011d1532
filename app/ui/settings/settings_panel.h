#pragma once
// The settings panel laid over the main window while the settings router is open.
#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeSettingsPanel(Context& context, QWidget* parent);

}  // namespace marn::ui
