#pragma once
// The network report ("get_diagnostics") and the reflector query that follows it up with
// "diagnostics_updated".
#include "daemon/base/json_write.h"
#include "daemon/core/node/node.h"

namespace marn::ops {

// The report from what the node holds and a fresh look at interfaces and routes; reads only.
json::Value diagnostics(const node::Node& node);
// Starts asking the reflector and gives the report that shows it "asking"; the query begins
// only after that report is built, so a quick answer cannot overtake it.
// "pairing_service_off" when no reflector is configured.
Result<json::Value> ask_reflector(const node::Node& node);

}  // namespace marn::ops
