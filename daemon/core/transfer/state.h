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
#include "daemon/core/wire/offer.h"

namespace marn::transfer {

// What incoming offers may hold until their transfers end, in bytes of entries: one offer,
// and all of one device's offers together. The device's bound is the offer's: entries cost
// about half as much again in memory, and one device's offers waiting for their answers
// could otherwise hold several times that for minutes. Fixed in the daemon; tests set
// smaller ones.
struct OfferBounds {
  std::uint64_t per_offer = wire::kMaxOfferHeldBytes;
  std::uint64_t per_device = wire::kMaxOfferHeldBytes;
};

struct TransferList {
  mutable std::mutex mu;
  std::vector<std::shared_ptr<TransferCtl>> list;  // in order of insertion
  std::set<std::string> taking_up;                 // incoming offers between release and registration
  std::size_t offers_reading = 0;                  // offers from their first message to registration
  std::map<DeviceId, std::size_t> reading_by_device;  // the same, by device; none without any
  std::map<DeviceId, std::uint64_t> offer_bytes;   // what each device's offers hold until they end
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
