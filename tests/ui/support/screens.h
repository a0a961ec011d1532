#pragma once
// Screens for the screenshot program: each area registers the windows, sheets and pages it
// shows in tests/ui/screens/<area>.cpp. The function gets a started simulated world and
// returns the top-level widget to photograph (the program shows, settles and deletes it).
//
//   MARN_UI_SCREEN(main_devices, "main-devices") {
//     return new MainWindow(world.context(), {});
//   }
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/support/ui_world.h"

class QWidget;

namespace marn::ui::test {

struct Screen {
  std::string name;
  std::function<QWidget*(UiWorld& world)> open;
  // Demo world options for this screen.
  UiWorld::Options options{};
};

bool registerScreen(Screen screen);
const std::vector<Screen>& screens();

}  // namespace marn::ui::test

#define MARN_UI_SCREEN(ident, name)                                                                     \
  static QWidget* marn_screen_##ident(::marn::ui::test::UiWorld& world);                                \
  [[maybe_unused]] static const bool marn_screen_registered_##ident =                                  \
      ::marn::ui::test::registerScreen({name, marn_screen_##ident});                                    \
  static QWidget* marn_screen_##ident([[maybe_unused]] ::marn::ui::test::UiWorld& world)
