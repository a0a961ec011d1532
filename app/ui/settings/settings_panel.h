#pragma once
// The settings panel laid over the main window while the settings router is open: it
// covers its parent (and follows its size), dims it, shows the settings in a card or, in a
// narrow window, a bottom sheet, closes on Esc or a click beside the card, keeps Tab inside
// the card, and gives the keyboard back when it goes. It fades in and out over 0.15 s, at
// once where the desktop asks for no motion.
#include "app/ui/base/context.h"

namespace marn::ui::settings {

QWidget* makeSettingsPanel(base::Context& context, QWidget* parent);
// Takes a panel away: the keyboard goes back at once, clicks pass through it, and it fades
// out and deletes itself.
void closeSettingsPanel(QWidget* panel);

}  // namespace marn::ui::settings
