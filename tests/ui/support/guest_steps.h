#pragma once
// A guest session brought along through the simulated service, as the two users would.
#include <string>

#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {

// This computer invites a guest by code and "Dana's Laptop" joins: its guest flow now shows
// the request. Returns the session's id.
std::string guestAskedToJoin(UiWorld& world);
// This computer joins a host by code, the host approves and both confirm the code: the
// guest's session runs. Returns the session's id.
std::string guestSessionJoined(UiWorld& world);

}  // namespace marn::ui::test
