#pragma once
// What the rest of the node asks of the transfer list.
#include <optional>

#include "daemon/core/node/node.h"

namespace marn::transfer {

// The path of the first running transfer of the device over a connection still open.
std::optional<records::PathKind> open_path(const node::Node& node, const DeviceId& id);
// Cancels the device's transfers that have not ended.
void cancel_open(const node::Node& node, const DeviceId& id);

}  // namespace marn::transfer
