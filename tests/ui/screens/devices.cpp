// The devices section: the list with this computer, a paired device's detail with and
// without a changed identity, and this computer's page, inside the main window.
#include "app/ui/main/device_detail.h"
#include "app/ui/main/main_window.h"
#include "tests/ui/support/screens.h"

namespace {

std::string demoDeviceId(marn::ui::test::UiWorld& world, const std::string& name) {
  for (const marn::kit::protocol::TrustedDevice& d : world.model().devices.get()) {
    if (d.peerName == name) return d.deviceId;
  }
  return {};
}

QWidget* devicesWith(marn::ui::test::UiWorld& world, std::optional<std::string> selected) {
  world.model().section.set({marn::kit::model::SidebarItem::Devices{}});
  world.model().selectedDevice.set(std::move(selected));
  return new marn::ui::main::MainWindow(world.context(), {});
}

}  // namespace

MARN_UI_SCREEN(devices_list, "devices-list") {
  world.service().simulateNearby({{"q4tzk2ma", "Living Room Mac", {"192.168.1.52:47470"}, std::nullopt}});
  world.settle();
  return devicesWith(world, std::nullopt);
}

MARN_UI_SCREEN(devices_detail, "devices-detail") { return devicesWith(world, demoDeviceId(world, "Office PC")); }

MARN_UI_SCREEN(devices_detail_changed, "devices-detail-changed") {
  const std::string id = demoDeviceId(world, "MacBook Air");
  world.service().simulateIdentityChanged(id, "Q2LM-8VTA-KD3W-XR6P-N4HB-ZJ7C-5EYF-U9SG");
  world.settle();
  return devicesWith(world, id);
}

MARN_UI_SCREEN(devices_this_computer, "devices-this-computer") { return devicesWith(world, "this-computer"); }

// The whole page of a paired device, below the fold too: its addresses and Internet boxes.
MARN_UI_SCREEN(devices_detail_page, "devices-detail-page") {
  auto* page = new marn::ui::main::DeviceDetail(world.context(), demoDeviceId(world, "Studio Linux"));
  page->resize(640, 1250);
  return page;
}

// After the other computer removed trust and refused a send: the refusal on the state line,
// in the detail and in the list.
MARN_UI_SCREEN(devices_detail_refused, "devices-detail-refused") {
  const std::string id = demoDeviceId(world, "Office PC");
  world.service().simulateRefused(id);
  world.settle();
  return devicesWith(world, id);
}
