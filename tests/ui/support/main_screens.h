#pragma once
// The main window's screens as a user reaches them: each section, each pane of the devices
// section and the core states. The screenshot program photographs them at the window's
// least and default sizes, and the fit test walks every control of each.
#include <functional>
#include <string>
#include <vector>

#include <QSize>

#include "tests/ui/support/ui_world.h"

namespace marn::ui::main {
class MainWindow;
}  // namespace marn::ui::main

namespace marn::ui {
}

namespace marn::ui::test {

// As the shell sets them.
inline constexpr QSize leastMainSize{820, 420};
inline constexpr QSize defaultMainSize{980, 600};

struct MainScreen {
  std::string name;
  // Moves the started world to this screen: the section, the selection, the phase.
  std::function<void(UiWorld&)> reach;
  // The screen of a world without paired devices: not in the demo or hostile worlds.
  bool empty = false;
};

const std::vector<MainScreen>& mainScreens();

// The main window on the screen, with the shell's least size, resized to `size` (its own
// size when empty); the caller shows it and owns it.
main::MainWindow* openMainScreen(UiWorld& world, const MainScreen& screen, QSize size = {});

}  // namespace marn::ui::test
