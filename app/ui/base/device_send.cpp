/*
 * Makes the device's id a one-entry recipient list and hands the model's send to its run.
 */
#include "app/ui/base/device_send.h"

namespace marn::ui::base {

void sendToDevice(kit::model::AppModel& model, std::vector<std::string> paths, const kit::protocol::TrustedDevice& device) {
  std::vector<std::string> to{device.deviceId};
  model.run(model.send(std::move(paths), std::move(to)));
}

}  // namespace marn::ui::base
