// The main window in its sections and its core states.
#include "app/ui/main/main_window.h"
#include "tests/ui/support/screens.h"

namespace {

// The section is set before the window exists, so the window is built with it already chosen and
// no switch happens on screen.
QWidget* mainWindowIn(marn::ui::test::UiWorld& world, marn::kit::model::SidebarItem section) {
  world.model().section.set(section);
  return new marn::ui::main::MainWindow(world.context(), {});
}

// Works like mainWindowIn, but sets the core's phase and leaves the section as the world has it.
QWidget* mainWindowWithPhase(marn::ui::test::UiWorld& world, marn::kit::model::CorePhase phase) {
  world.model().phase.set(std::move(phase));
  return new marn::ui::main::MainWindow(world.context(), {});
}

}  // namespace

MARN_UI_SCREEN(main_devices, "main-devices") { return mainWindowIn(world, {marn::kit::model::SidebarItem::Devices{}}); }

MARN_UI_SCREEN(main_transfers, "main-transfers") { return mainWindowIn(world, {marn::kit::model::SidebarItem::Transfers{}}); }

// A sidebar item can also hold one transfer list directly; this picks the attention list instead
// of the Transfers entry.
MARN_UI_SCREEN(main_attention, "main-attention") { return mainWindowIn(world, {marn::kit::protocol::TransferList::attention}); }

MARN_UI_SCREEN(main_history, "main-history") { return mainWindowIn(world, {marn::kit::model::SidebarItem::History{}}); }

MARN_UI_SCREEN(core_starting, "core-starting") { return mainWindowWithPhase(world, {marn::kit::model::CorePhase::Starting{}}); }

MARN_UI_SCREEN(core_key_missing, "core-key-missing") {
  // Fatal carries a short code and a message; core_already_running uses the same phase with
  // another code.
  return mainWindowWithPhase(world, {marn::kit::model::CorePhase::Fatal{"key_missing", "the device key is not in the keyring"}});
}

MARN_UI_SCREEN(core_already_running, "core-already-running") {
  return mainWindowWithPhase(world,
                             {marn::kit::model::CorePhase::Fatal{"already_running", "another marn-cored holds the data folder"}});
}

// A daemon message of 500 characters without a blank, at the window's minimum size: wrapped
// in its column, nothing cut off.
MARN_UI_SCREEN(core_long_message, "core-long-message") {
  // The length adds up as 51 characters before the filler, 440 of filler and 9 after it, 500 in
  // all.
  QWidget* window = mainWindowWithPhase(
      world, {marn::kit::model::CorePhase::Fatal{"io", "cannot open /home/someone/.local/share/ondrix-marn/" +
                                                      std::string(440, 'x') + "/state.db"}});
  // resize() does not go below a widget's minimum size, so a larger minimum would show as a larger
  // picture.
  window->resize(820, 420);
  return window;
}
