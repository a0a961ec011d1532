#pragma once
// What the General page decides without widgets: which name a submitted field sends.
#include <optional>
#include <string>

#include "app/kit/protocol/settings.h"

namespace marn::ui::settings {

// The typed name without blanks at its ends, unless that is empty or already the name.
std::optional<std::string> nameToSend(const std::string& typed, const std::optional<kit::protocol::Settings>& settings);

}  // namespace marn::ui::settings
