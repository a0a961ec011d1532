#pragma once
// The pairing dial: the joining side of a pairing, started by the user with a nearby device
// or typed addresses. It connects, opens a session to pair and runs the joiner's exchange in
// a task of its own; the starting operations never wait on the network.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/node/node.h"
#include "daemon/core/pairing/pairings.h"

namespace marn::pairing {

// Starts the dial task and gives its pairing id at once; everything after is reported by
// events. `expected`: the only identity the other side may have; none accepts any.
std::string spawn_pair_dial(const node::Node& node, std::vector<AddrPort> addresses, std::optional<DeviceId> expected,
                            EntryPath entry);

// invalid_request "no address given" for an empty list.
Result<std::string> pair_with_address(const node::Node& node, std::vector<AddrPort> addresses);

// The first nearby device with exactly this short id: not_found "this device is no longer
// nearby" without one, invalid_request "no address given" when it has no address.
Result<std::string> pair_with_nearby(const node::Node& node, std::string_view short_id);

}  // namespace marn::pairing
