#pragma once
// The settings panel laid over the main window while the settings router is open: it
// covers its parent (and follows its size), dims it, shows the settings in a card or, in a
// narrow window, a bottom sheet, closes on Esc or a click beside the card and gives the
// keyboard back when it goes.
#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeSettingsPanel(Context& context, QWidget* parent);

}  // namespace marn::ui
