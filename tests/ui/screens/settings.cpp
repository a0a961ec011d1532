// The settings panel on each page, over a window of the wide and of the narrow size.
#include <QSize>
#include <QWidget>

#include "app/ui/base/settings_router.h"
#include "app/ui/settings/settings_panel.h"
#include "app/ui/settings/settings_sections.h"
#include "tests/ui/support/screens.h"

namespace {

using marn::ui::base::SettingsSection;

// A plain window of the given size stands in for the main window under the panel.
QWidget* panelOver(marn::ui::test::UiWorld& world, SettingsSection section, QSize size, bool listFirst = false) {
  auto* window = new QWidget;
  window->resize(size);
  world.context().setWindow(window);
  world.router().show(section);
  QWidget* panel = marn::ui::settings::makeSettingsPanel(world.context(), window);
  if (!listFirst) {
    // In the narrow layout the page shows once its row is chosen.
    for (QWidget* row : panel->findChildren<QWidget*>("listRow")) {
      if (row->accessibleName() == QString::fromStdString(marn::ui::settings::sectionTitle(section))) {
        QMetaObject::invokeMethod(row, "click");
      }
    }
  }
  return window;
}

}  // namespace

#define MARN_SETTINGS_SCREENS(ident, section)                                                                   \
  MARN_UI_SCREEN(settings_##ident##_wide, "settings-" #ident) { return panelOver(world, section, {1000, 700}); } \
  MARN_UI_SCREEN(settings_##ident##_narrow, "settings-" #ident "-narrow") {                                    \
    return panelOver(world, section, {600, 760});                                                               \
  }

MARN_SETTINGS_SCREENS(general, SettingsSection::general)
MARN_SETTINGS_SCREENS(network, SettingsSection::network)
MARN_SETTINGS_SCREENS(transfers, SettingsSection::transfers)
MARN_SETTINGS_SCREENS(privacy, SettingsSection::privacy)
MARN_SETTINGS_SCREENS(about, SettingsSection::about)

// A desktop whose panel shows no status items: the icon switch says so.
MARN_UI_SCREEN(settings_general_no_tray, "settings-general-no-tray") {
  struct NoTray : marn::ui::base::DesktopService {
    bool trayHostAvailable() const override { return false; }
  };
  static NoTray noTray;
  world.context().setDesktop(noTray);
  return panelOver(world, SettingsSection::general, {1000, 700});
}

MARN_UI_SCREEN(settings_list_narrow, "settings-list-narrow") {
  return panelOver(world, SettingsSection::network, {600, 760}, true);
}
