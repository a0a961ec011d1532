#pragma once
// The device send: items chosen for one device go straight to it, as a task of the model on
// the main thread; a failure reaches the user through the model's problem text.
#include <string>
#include <vector>

#include "app/kit/model/app_model.h"

namespace marn::ui::base {

void sendToDevice(kit::model::AppModel& model, std::vector<std::string> paths, const kit::protocol::TrustedDevice& device);

}  // namespace marn::ui::base
