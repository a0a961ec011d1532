// Every main-window screen at the window's least (820 x 420) and default (980 x 600) sizes
// and at its own, in the demo world and in the hostile one (names that try to break the
// layout or turn a sentence around).
#include <QString>

#include "app/ui/main/device_detail.h"
#include "app/ui/main/main_window.h"
#include "tests/ui/support/main_screens.h"
#include "tests/ui/support/screens.h"

namespace {

using marn::ui::test::MainScreen;
using marn::ui::test::UiWorld;

std::string windowFitSizeName(QSize size) {
  if (size.isEmpty()) return "";
  return "-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
}

bool registerWindowFitScreens() {
  for (const MainScreen& screen : marn::ui::test::mainScreens()) {
    for (const bool hostile : {false, true}) {
      if (hostile && screen.empty) continue;
      const std::vector<QSize> sizes =
          hostile ? std::vector<QSize>{marn::ui::test::leastMainSize, marn::ui::test::defaultMainSize}
                  : std::vector<QSize>{QSize(), marn::ui::test::leastMainSize, marn::ui::test::defaultMainSize};
      for (const QSize size : sizes) {
        UiWorld::Options options{.demo = !screen.empty, .hostile = hostile};
        marn::ui::test::registerScreen(
            {(hostile ? "hostile-" : "window-") + screen.name + windowFitSizeName(size),
             [&screen, size](UiWorld& world) -> QWidget* { return openMainScreen(world, screen, size); }, options});
      }
    }
  }
  return true;
}

[[maybe_unused]] const bool windowFitScreensRegistered = registerWindowFitScreens();

// The whole page of a device with waiting transfers, below the fold too, as wide as the
// window's least size leaves it beside the list.
QWidget* narrowDetailPage(UiWorld& world) {
  for (const marn::kit::protocol::TrustedDevice& d : world.model().devices.get()) {
    if (world.model().waitingCount(d) < 1) continue;
    auto* page = new marn::ui::main::DeviceDetail(world.context(), d.deviceId);
    page->resize(352, 1500);
    return page;
  }
  return nullptr;
}

[[maybe_unused]] const bool narrowPagesRegistered =
    marn::ui::test::registerScreen({"window-devices-detail-page-narrow", narrowDetailPage}) &&
    marn::ui::test::registerScreen(
        {"hostile-devices-detail-page-narrow", narrowDetailPage, UiWorld::Options{.hostile = true}});

}  // namespace
