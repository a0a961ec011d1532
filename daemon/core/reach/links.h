#pragma once
// The held links to paired devices, as the rest of the node sees them.
#include <optional>

#include "daemon/core/node/node.h"

namespace marn::reach {

// The path kind of the link held for the device.
std::optional<records::PathKind> link_path(const node::Node& node, const DeviceId& id);
// Closes and forgets the device's held link, if any.
void drop_link(const node::Node& node, const DeviceId& id);

}  // namespace marn::reach
