#pragma once
// A started demo world with the devices section on screen, and the look-ups the device tests
// share.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QString>

#include "app/ui/main/device_detail.h"
#include "app/ui/main/devices_view.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

class QMessageBox;

namespace marn::ui::test {

class DevicesTest : public ::testing::Test {
protected:
  // The demo world, not started: a test that sets the model's records itself leaves it so.
  DevicesTest();
  ~DevicesTest() override;

  void openView();
  // A paired device's detail on screen, by the demo device's name.
  std::unique_ptr<main::DeviceDetail> openDetail(const std::string& name);
  // The id of the demo device with this name.
  std::string idOf(const std::string& name);
  // The open question, if any (alerts are window-modal boxes that delete themselves).
  static QMessageBox* openAlert();
  std::vector<std::string> calls() { return world.service().calls(); }

  UiWorld world;
  std::unique_ptr<main::DevicesView> view;
};

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace marn::ui::test
