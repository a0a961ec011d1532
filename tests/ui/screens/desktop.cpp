// The status item's menu, the about window and the welcome window (with the notice that
// discovery is off although this computer should be visible).
#include <QMenu>

#include "app/ui/shell/about_window.h"
#include "app/ui/shell/status_menu.h"
#include "app/ui/shell/welcome_window.h"
#include "tests/ui/support/screens.h"

MARN_UI_SCREEN(status_menu, "status-menu") {
  auto* menu = new QMenu();
  marn::ui::shell::fillStatusMenu(*menu, world.context(), {[] {}, [] {}});
  return menu;
}

MARN_UI_SCREEN(about_window, "about-window") {
  return new marn::ui::shell::AboutWindow(world.context(), [](const QUrl&) {});
}

MARN_UI_SCREEN(welcome_window, "welcome-window") {
  return new marn::ui::shell::WelcomeWindow(world.context(), [] {});
}

MARN_UI_SCREEN(welcome_window_notice, "welcome-window-discovery-off") {
  std::optional<marn::kit::protocol::Status> status = world.model().status.get();
  if (!status) status.emplace();
  status->lanVisible = true;
  status->discoveryActive = false;
  world.model().status.set(status);
  return new marn::ui::shell::WelcomeWindow(world.context(), [] {});
}
