#pragma once
// The node's transfers block: the transfer list behind its mutex (first in every lock order
// it takes part in), and the activity summary last announced.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/core/common/ids.h"
#include "daemon/core/receive/throttle.h"
#include "daemon/core/records/activity.h"
#include "daemon/core/store/auto_budget.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::transfer {

// What incoming offers may hold while they are read, in bytes of entries: one offer, and all
// of one device's offers together. Fixed in the daemon; tests set smaller ones.
struct OfferBounds {
  std::uint64_t per_offer = std::uint64_t{64} << 20;
  std::uint64_t per_device = std::uint64_t{128} << 20;
};

struct TransferList {
  mutable std::mutex mu;
  std::vector<std::shared_ptr<TransferCtl>> list;  // in order of insertion
  std::set<std::string> taking_up;                 // incoming offers between release and registration
  std::size_t offers_reading = 0;                  // offers from their first message to registration
  std::map<DeviceId, std::uint64_t> offer_bytes;   // what each device's offers being read hold
  OfferBounds offer_bounds;

  mutable std::mutex last_activity_mu;
  std::optional<records::Activity> last_activity;

  // Shared by every send of the node; an idle throttle starts with its credit.
  receive::Throttle send_throttle{receive::Instant{}};

  // The bytes accepted without asking; read from the data folder on first use.
  mutable std::mutex budget_mu;
  std::optional<store::AutoBudget> budget;
};

}  // namespace marn::transfer
