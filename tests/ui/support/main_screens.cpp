/*
 * Lists the main window's screens as names paired with functions that put a started world's model
 * in the right state. openMainScreen runs such a function, lets the world settle and only then
 * builds the window, which therefore starts out from the finished state. Screens that need a
 * certain kind of device look it up through the model instead of naming an id, so they work in
 * differently filled worlds.
 */
#include "tests/ui/support/main_screens.h"

#include "app/ui/main/main_window.h"

namespace marn::ui::test {

namespace {

using kit::model::SidebarItem;
using kit::protocol::TransferList;

// Sets both values every time: without `selected`, a selection left from an earlier screen is
// cleared.
void showMainSection(UiWorld& world, SidebarItem section, std::optional<std::string> selected = std::nullopt) {
  world.model().section.set(std::move(section));
  world.model().selectedDevice.set(std::move(selected));
}

// The first paired device that `wanted` accepts, in the list's order.
template <typename Wanted>
std::optional<std::string> firstDeviceWhere(UiWorld& world, Wanted wanted) {
  for (const kit::protocol::TrustedDevice& d : world.model().devices.get()) {
    if (wanted(d)) return d.deviceId;
  }
  return std::nullopt;
}

// The section is captured by value because the returned function is kept in the static table, long
// after this call has ended.
std::function<void(UiWorld&)> inMainSection(SidebarItem section) {
  return [section](UiWorld& world) { showMainSection(world, section); };
}

std::function<void(UiWorld&)> inCorePhase(kit::model::CorePhase phase) {
  return [phase](UiWorld& world) { world.model().phase.set(phase); };
}

}  // namespace

const std::vector<MainScreen>& mainScreens() {
  static const std::vector<MainScreen> screens{
      {"devices", inMainSection({SidebarItem::Devices{}})},
      {"devices-this-computer",
       [](UiWorld& world) { showMainSection(world, {SidebarItem::Devices{}}, "this-computer"); }},
      {"devices-detail",
       [](UiWorld& world) {
         const kit::model::AppModel& model = world.model();
         // If no device is connected this way, the lookup gives nothing and the section opens
         // without a selection, with no error.
         showMainSection(world, {SidebarItem::Devices{}}, firstDeviceWhere(world, [&](const kit::protocol::TrustedDevice& d) {
                           return model.connection(d) == kit::strings::Connection::localDirect;
                         }));
       }},
      {"devices-detail-waiting",
       [](UiWorld& world) {
         const kit::model::AppModel& model = world.model();
         // Takes the first device with at least one transfer waiting, or none, as above.
         showMainSection(world, {SidebarItem::Devices{}}, firstDeviceWhere(world, [&](const kit::protocol::TrustedDevice& d) {
                           return model.waitingCount(d) >= 1;
                         }));
       }},
      {"devices-detail-changed",
       [](UiWorld& world) {
         // The predicate accepts every device, so this is simply the first in the list. The id is
         // dereferenced on the next line, so this screen needs a world with at least one paired
         // device.
         const std::optional<std::string> id = firstDeviceWhere(world, [](const kit::protocol::TrustedDevice&) { return true; });
         world.service().simulateIdentityChanged(*id, "Q2LM-8VTA-KD3W-XR6P-N4HB-ZJ7C-5EYF-U9SG");
         // Lets the model take in the changed identity before the device is selected.
         world.settle();
         showMainSection(world, {SidebarItem::Devices{}}, id);
       }},
      {"devices-none", inMainSection({SidebarItem::Devices{}}), true},
      {"transfers", inMainSection({SidebarItem::Transfers{}})},
      {"transfers-active", inMainSection({TransferList::active})},
      {"transfers-queued", inMainSection({TransferList::queued})},
      {"transfers-completed", inMainSection({TransferList::completed})},
      {"transfers-attention", inMainSection({TransferList::attention})},
      {"history", inMainSection({SidebarItem::History{}})},
      {"core-starting", inCorePhase({kit::model::CorePhase::Starting{}})},
      // The daemon's words carry a path with a direction override in it.
      {"core-problem", inCorePhase({kit::model::CorePhase::Fatal{"key_missing", "no key at /home/me/key\u202Etxt.exe"}})},
  };
  return screens;
}

main::MainWindow* openMainScreen(UiWorld& world, const MainScreen& screen, QSize size) {
  screen.reach(world);
  world.settle();
  auto* window = new main::MainWindow(world.context(), {});
  // Set before the resize, which Qt bounds by the minimum: asking for 600 by 300 gives 820 by 420.
  window->setMinimumSize(leastMainSize);
  // A default QSize is -1 by -1 and counts as empty, so the window then keeps its own size.
  if (!size.isEmpty()) window->resize(size);
  return window;
}

}  // namespace marn::ui::test
