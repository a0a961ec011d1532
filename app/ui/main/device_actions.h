#pragma once
// The device actions that ask first (remove trust, cancel the waiting transfers), the one
// way every view asks, and the request to open a device's verify sheet.
#include <functional>
#include <optional>
#include <string>

#include "app/kit/model/observable.h"
#include "app/ui/base/alert.h"

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model
namespace marn::kit::protocol {
struct TrustedDevice;
}  // namespace marn::kit::protocol

namespace marn::ui::main {

struct DeviceActions {
  // Shows the question on the key window, else on `mainWindow`, else on its own; `then` runs
  // only for the question's first button. The caller fills the alert's texts and buttons.
  static void ask(base::Alert alert, QWidget* mainWindow, std::function<void()> then);
  static void remove(const kit::protocol::TrustedDevice& device, kit::model::AppModel& model, QWidget* mainWindow);
  static void cancelWaiting(const kit::protocol::TrustedDevice& device, kit::model::AppModel& model, QWidget* mainWindow);

  // The device whose verify sheet is to open next. A device's detail takes it up and clears
  // it at once when it is on screen, else as soon as it comes on screen; a request for
  // another device stays.
  static kit::model::Observable<std::optional<std::string>>& verify();
};

}  // namespace marn::ui::main
