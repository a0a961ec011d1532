/*
 * Keeps the registered screens in one list, built on first use because static initialisers in
 * other files add to it.
 */
#include "tests/ui/support/screens.h"

namespace marn::ui::test {

namespace {
std::vector<Screen>& registry() {
  static std::vector<Screen> all;
  return all;
}
}  // namespace

bool registerScreen(Screen screen) {
  registry().push_back(std::move(screen));
  return true;
}

const std::vector<Screen>& screens() { return registry(); }

}  // namespace marn::ui::test
