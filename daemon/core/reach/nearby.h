#pragma once
// The node's side of discovery: the paired devices that newly show up in the nearby list.
// Starting and stopping discovery and the list itself are the reach's (reach.h).
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/core/records/status.h"

namespace marn::reach {

// The paired entries of `now` whose short id `before` does not hold, in list order.
std::vector<DeviceId> newly_nearby(const std::vector<records::NearbyDevice>& before,
                                   const std::vector<records::NearbyDevice>& now);

}  // namespace marn::reach
