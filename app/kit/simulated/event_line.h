#pragma once
// One short line per event: its kind and what tells one such event from another.
#include <string>

#include "app/kit/client/marn_service.h"

namespace marn::kit::simulated {

std::string eventLine(const client::MarnEvent& event);

}  // namespace marn::kit::simulated
