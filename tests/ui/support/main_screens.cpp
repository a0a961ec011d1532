#include "tests/ui/support/main_screens.h"

#include "app/ui/main/main_window.h"

namespace marn::ui::test {

namespace {

using kit::SidebarItem;
using kit::TransferList;

void showSection(UiWorld& world, SidebarItem section, std::optional<std::string> selected = std::nullopt) {
  world.model().section.set(std::move(section));
  world.model().selectedDevice.set(std::move(selected));
}

// The first paired device that `wanted` accepts, in the list's order.
template <typename Wanted>
std::optional<std::string> deviceWhere(UiWorld& world, Wanted wanted) {
  for (const kit::TrustedDevice& d : world.model().devices.get()) {
    if (wanted(d)) return d.deviceId;
  }
  return std::nullopt;
}

std::function<void(UiWorld&)> inSection(SidebarItem section) {
  return [section](UiWorld& world) { showSection(world, section); };
}

std::function<void(UiWorld&)> inPhase(kit::CorePhase phase) {
  return [phase](UiWorld& world) { world.model().phase.set(phase); };
}

}  // namespace

const std::vector<MainScreen>& mainScreens() {
  static const std::vector<MainScreen> screens{
      {"devices", inSection({SidebarItem::Devices{}})},
      {"devices-this-computer", [](UiWorld& world) { showSection(world, {SidebarItem::Devices{}}, "this-computer"); }},
      {"devices-detail",
       [](UiWorld& world) {
         const kit::AppModel& model = world.model();
         showSection(world, {SidebarItem::Devices{}}, deviceWhere(world, [&](const kit::TrustedDevice& d) {
                       return model.connection(d) == kit::Connection::localDirect;
                     }));
       }},
      {"devices-detail-waiting",
       [](UiWorld& world) {
         const kit::AppModel& model = world.model();
         showSection(world, {SidebarItem::Devices{}},
                     deviceWhere(world, [&](const kit::TrustedDevice& d) { return model.waitingCount(d) >= 1; }));
       }},
      {"devices-detail-changed",
       [](UiWorld& world) {
         const std::optional<std::string> id = deviceWhere(world, [](const kit::TrustedDevice&) { return true; });
         world.service().simulateIdentityChanged(*id, "Q2LM-8VTA-KD3W-XR6P-N4HB-ZJ7C-5EYF-U9SG");
         world.settle();
         showSection(world, {SidebarItem::Devices{}}, id);
       }},
      {"devices-none", inSection({SidebarItem::Devices{}}), true},
      {"transfers", inSection({SidebarItem::Transfers{}})},
      {"transfers-active", inSection({TransferList::active})},
      {"transfers-queued", inSection({TransferList::queued})},
      {"transfers-completed", inSection({TransferList::completed})},
      {"transfers-attention", inSection({TransferList::attention})},
      {"history", inSection({SidebarItem::History{}})},
      {"core-starting", inPhase({kit::CorePhase::Starting{}})},
      // The daemon's words carry a path with a direction override in it.
      {"core-problem", inPhase({kit::CorePhase::Fatal{"key_missing", "no key at /home/me/key\u202Etxt.exe"}})},
  };
  return screens;
}

MainWindow* openMainScreen(UiWorld& world, const MainScreen& screen, QSize size) {
  screen.reach(world);
  world.settle();
  auto* window = new MainWindow(world.context(), {});
  window->setMinimumSize(leastMainSize);
  if (!size.isEmpty()) window->resize(size);
  return window;
}

}  // namespace marn::ui::test
