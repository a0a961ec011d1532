#pragma once
// The folder received files go to when neither the device nor the daemon's settings name
// one: "Ondrix Marn" in the user's Downloads folder.
#include <string>

namespace marn::ui::base {

std::string defaultReceiveFolder();

}  // namespace marn::ui::base
