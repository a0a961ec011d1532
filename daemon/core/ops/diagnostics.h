#pragma once
// The network report ("get_diagnostics") and the reflector query that follows it up with
// "diagnostics_updated".
#include "daemon/base/json_write.h"
#include "daemon/core/node/node.h"

namespace marn::reach {

// The report from what the node holds and a fresh look at interfaces and routes; reads only.
json::Value diagnostics(const node::Node& node);
// Starts asking the reflector; "pairing_service_off" when none is configured.
Result<void> ask_reflector(const node::Node& node);

}  // namespace marn::reach
