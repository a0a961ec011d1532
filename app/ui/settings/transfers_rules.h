#pragma once
// What the Transfers page decides: the collision rule it shows and how a chosen one is
// applied, and how a folder is written.
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/protocol/settings.h"
#include "app/ui/base/context.h"

namespace marn::ui::settings {

// "ask" while the preference asks, else the daemon's rule ("rename" without settings).
std::string shownCollision(bool askCollision, const std::optional<kit::protocol::Settings>& settings);

// "ask" is the preference alone; "overwrite" is sent only after the user confirms it; any
// other rule is sent at once. Choosing anything but "ask" turns the preference off first.
void setCollision(base::Context& context, const std::string& rule);

// The home folder at the start of a path written "~".
std::string homeAbbreviated(const std::string& path, std::string_view home);

}  // namespace marn::ui::settings
