/*
 * Puts the device pages on screen over the demo world and takes them down again, with look-ups
 * that turn a demo device's name into its id and find the question now showing.
 */
#include "tests/ui/devices/devices_fixture.h"

#include <QApplication>
#include <QMessageBox>

#include "app/ui/main/device_actions.h"

namespace marn::ui::test {

DevicesTest::DevicesTest() {
  // The request is process-wide; a test never sees one an earlier test left.
  main::DeviceActions::verify().set(std::nullopt);
}

// Message boxes are only marked for deletion here, and the view goes while the world still exists;
// settling comes last, after both.
DevicesTest::~DevicesTest() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(w) != nullptr) w->deleteLater();
  }
  view.reset();
  world.settle();
}

void DevicesTest::openView() {
  view = std::make_unique<main::DevicesView>(world.context());
  view->resize(900, 640);
  view->show();
  world.context().setWindow(view.get());
  world.settle();
}

std::unique_ptr<main::DeviceDetail> DevicesTest::openDetail(const std::string& name) {
  auto detail = std::make_unique<main::DeviceDetail>(world.context(), idOf(name));
  detail->resize(700, 1200);
  detail->show();
  world.settle();
  return detail;
}

std::string DevicesTest::idOf(const std::string& name) {
  for (const kit::protocol::TrustedDevice& d : world.model().devices.get()) {
    if (d.peerName == name) return d.deviceId;
  }
  // Not fatal: the calling test goes on with an empty id.
  ADD_FAILURE() << "no demo device " << name;
  return {};
}

QMessageBox* DevicesTest::openAlert() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

}  // namespace marn::ui::test
