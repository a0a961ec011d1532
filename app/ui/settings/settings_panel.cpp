#include "app/ui/settings/settings_panel.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeSettingsPanel(Context&, QWidget* parent) { return placeholderView("SettingsPanel", parent); }

}  // namespace marn::ui
