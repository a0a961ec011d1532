#pragma once
// What the Network page decides without widgets: what a submitted port field does.
#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/protocol/settings.h"

namespace marn::ui::settings {

// The port the field shows: the daemon's, else the default one.
std::string shownPort(const std::optional<kit::protocol::Settings>& settings);

// A port from 1024 to 65535 that differs from the daemon's is sent; the daemon's own port
// changes nothing; anything else puts the shown port back into the field.
struct PortSubmit {
  std::optional<std::int64_t> send;
  std::optional<std::string> reset;
};
PortSubmit portSubmit(const std::string& typed, const std::optional<kit::protocol::Settings>& settings);

}  // namespace marn::ui::settings
