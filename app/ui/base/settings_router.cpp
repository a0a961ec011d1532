/*
 * Orders the settings panel's opening: page first, window next, open flag last.
 */
#include "app/ui/base/settings_router.h"

namespace marn::ui::base {

void SettingsRouter::show(std::optional<SettingsSection> page) {
  if (page) section.set(*page);
  if (bringWindowForward) bringWindowForward();
  isOpen.set(true);
}

}  // namespace marn::ui::base
