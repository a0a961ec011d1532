#pragma once
// Taking the pairing window for one incoming pairing request.
#include <optional>

#include "daemon/core/node/node.h"

namespace marn::pairing {

// What the taken window was opened for.
struct WindowUse {
  std::optional<DeviceId> for_device;  // a re-pairing through the window expects this device
  bool invite = false;                 // opened for a guest invitation
};

// Closes the window when it is open now (its deadline after the node clock's now) and says
// what it was opened for; none when no window is open.
std::optional<WindowUse> take_pairing_window(const node::Node& node);

}  // namespace marn::pairing
