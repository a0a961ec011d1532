#pragma once
// The node's reach block: what discovery sees and the last connection attempt per device.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/common/ids.h"
#include "daemon/core/records/reach.h"
#include "daemon/core/records/status.h"

namespace marn::reach {

struct ReachState {
  mutable std::mutex discovery_error_mu;
  std::optional<std::string> discovery_error;
  mutable std::mutex nearby_mu;
  std::vector<records::NearbyDevice> nearby;
  mutable std::mutex attempts_mu;
  std::map<DeviceId, records::LastAttempt> attempts;
};

}  // namespace marn::reach
