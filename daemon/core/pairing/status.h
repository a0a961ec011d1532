#pragma once
// The node's status as "status" and "ready" show it: the node-level state with the pairing
// window (this folder's) and discovery (reach's, below), so it is put together here.
#include "daemon/core/node/node.h"
#include "daemon/core/records/status.h"

namespace marn::pairing {

records::Status node_status(const node::Node& node);
// Emits the status as an event.
void emit_status(const node::Node& node);

}  // namespace marn::pairing
