// The update alerts, the update window in its phases, the alert that offers the download, and
// the settings' update and count groups.
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "app/ui/base/settings_router.h"
#include "app/ui/settings/settings_panel.h"
#include "app/ui/settings/settings_sections.h"
#include "app/ui/shell/self_update_window.h"
#include "app/ui/shell/update_alerts.h"
#include "tests/ui/support/screens.h"

namespace {

using marn::ui::shell::SelfUpdatePhase;
using marn::ui::shell::UpdateManifest;

const UpdateManifest entry{"2.0", 20, "https://ondrix.example/get", std::nullopt, "https://ondrix.example/notes"};

QWidget* alert(marn::ui::base::Alert alert) { return marn::ui::base::showAlert(nullptr, std::move(alert)); }

QWidget* updateWindow(SelfUpdatePhase phase) {
  // Outlives the window, as the driver's phase does.
  static marn::kit::model::Observable<SelfUpdatePhase> shown;
  shown.set(phase);
  return new marn::ui::shell::SelfUpdateWindow(
      shown, [] {}, [] {});
}

}  // namespace

MARN_UI_SCREEN(update_available, "update-available") {
  return alert(marn::ui::shell::UpdateAlerts::available(
      entry, [] {}, [](const std::string&) {}));
}

MARN_UI_SCREEN(update_critical, "update-critical") {
  UpdateManifest critical = entry;
  critical.critical = true;
  critical.notes.reset();
  return alert(marn::ui::shell::UpdateAlerts::available(
      critical, [] {}, [](const std::string&) {}));
}

MARN_UI_SCREEN(update_up_to_date, "update-up-to-date") { return alert(marn::ui::shell::UpdateAlerts::upToDate()); }

MARN_UI_SCREEN(update_check_failed, "update-check-failed") {
  return alert(marn::ui::shell::UpdateAlerts::checkFailed("ondrix.example"));
}

MARN_UI_SCREEN(update_install_failed, "update-install-failed") {
  return alert(marn::ui::shell::UpdateAlerts::installFailed("https://ondrix.example/get", [](const std::string&) {}));
}

MARN_UI_SCREEN(update_preparing, "update-preparing") { return updateWindow(SelfUpdatePhase::preparing()); }

MARN_UI_SCREEN(update_downloading, "update-downloading") { return updateWindow(SelfUpdatePhase::downloading(0.4)); }

MARN_UI_SCREEN(update_installing, "update-installing") { return updateWindow(SelfUpdatePhase::installing()); }

MARN_UI_SCREEN(update_waiting_to_quit, "update-waiting-to-quit") {
  return updateWindow(SelfUpdatePhase::waitingToQuit());
}

namespace {

// The update checker and the count as the shell hands them to the settings, asking the
// configured site; they outlive the screen.
struct ShownUpdates : marn::ui::base::UpdatesService {
  bool isAvailable() const override { return true; }
  std::string siteName() const override { return "ondrix.example"; }
};
struct ShownCount : marn::ui::base::InstallCountService {
  bool isAvailable() const override { return true; }
  std::string siteName() const override { return "ondrix.example"; }
};

}  // namespace

// The General page scrolled to its update and installation-count groups.
MARN_UI_SCREEN(settings_general_updates, "settings-general-updates") {
  static ShownUpdates updates;
  static ShownCount count;
  count.install.set("3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b");
  world.context().setUpdates(updates);
  world.context().setInstallCount(count);
  auto* window = new QWidget;
  window->resize(1000, 700);
  world.context().setWindow(window);
  world.router().show(marn::ui::base::SettingsSection::general);
  marn::ui::settings::makeSettingsPanel(world.context(), window);
  // Once the page is laid out.
  QTimer::singleShot(0, window, [window] {
    for (QScrollArea* area : window->findChildren<QScrollArea*>())
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  });
  return window;
}
