#pragma once
// What the Privacy page decides: the retention choices, the text for where the key is kept,
// and when turning the history off is asked first.
#include <array>
#include <optional>
#include <string>

#include "app/kit/protocol/settings.h"
#include "app/kit/protocol/status.h"
#include "app/ui/base/context.h"

namespace marn::ui::settings {

inline const std::array<std::string, 5> retentionValues{"off", "7d", "30d", "90d", "forever"};
std::string retentionText(const std::string& value);
// The daemon's value, else 30 days.
std::string shownRetention(const std::optional<kit::protocol::Settings>& settings);

// The system's password store in words; a key file (or anything else) by the daemon's name.
std::string keyStoreText(const std::optional<kit::protocol::Status>& status);

// "off" with history kept is asked first and sent with the clear confirmed; "off" with no
// history is sent confirmed at once; anything else is sent at once, not confirmed.
void setHistoryRetention(base::Context& context, const std::string& value);

}  // namespace marn::ui::settings
