#pragma once
// The node's transfer list and what goes with it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/core/intake/throttle.h"
#include "daemon/core/records/activity.h"
#include "daemon/core/store/auto_budget.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/wire/offer.h"

namespace marn::node {
class Node;
}  // namespace marn::node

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

// An incoming transfer kept for a later resume.
bool is_paused_receive(const records::TransferInfo& info);

// The node's transfers, the offers on their way to becoming one, the activity last announced,
// the send pacing and the budget of what was accepted without asking, all touched only on the
// node's event loop and so without a lock.
class TransferList {
public:
  explicit TransferList(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  void add(std::span<const CtlPtr> ctls);
  // None when there is no transfer with the id.
  CtlPtr find(std::string_view id) const;
  std::vector<CtlPtr> find_all(const std::vector<std::string>& ids) const;
  std::vector<records::TransferInfo> snapshot() const;
  std::vector<records::TransferGlance> glances() const;
  void remove(std::string_view id);
  // Drops every ended transfer and hands back their ids.
  std::vector<std::string> remove_finished();
  void stop_all(StopReason reason);
  // Transfers with a connection whose state moves data.
  std::vector<records::TransferInfo> moving() const;
  // The path of the first unfinished transfer with the device over an open connection.
  std::optional<records::PathKind> open_path(const DeviceId& device) const;
  std::vector<std::string> open_ids(const DeviceId& device) const;
  // Tests start over with an empty list.
  void clear();

  // The device's receive of `id` that is still under way; none when there is none.
  CtlPtr earlier_attempt(std::string_view id, const DeviceId& device) const;
  // False while another offer holds `key`.
  bool claim_take_up(const std::string& key);
  void release_take_up(const std::string& key);

  // An offer of `device` takes a place among those being read, unless one more receive would
  // exceed `limit` parallel transfers or the device's share of them.
  bool start_reading(const DeviceId& device, std::size_t limit);
  enum class Admission { admitted, too_many, still_ending };
  // Lists `ctl` of `device` holding `conn` under the same limits, replacing the device's own
  // kept or ended attempts with its id. `own_reading`, the offer's place when it holds one, is
  // given back on admission.
  Admission admit(const CtlPtr& ctl, const DeviceId& device, quic::Connection conn, std::size_t limit,
                  bool* own_reading);
  enum class Hold { held, offer_too_large, device_busy };
  // Counts `bytes` more of an offer that holds `offer_bytes` already.
  Hold hold(const DeviceId& device, std::uint64_t& offer_bytes, std::uint64_t bytes);
  // An offer's place, when `reading`, and its bytes go back.
  void give_back(const DeviceId& device, std::uint64_t& offer_bytes, bool& reading);
  void set_offer_bounds(OfferBounds bounds);
  std::size_t offers_reading() const;
  std::uint64_t offer_bytes(const DeviceId& device) const;

  // Whether `now` differs from the activity last announced; it becomes the last one.
  bool mark_activity(const records::Activity& now);

  // How long a send waits before `bytes` go at `limit_bps`; every send of the node shares it.
  std::chrono::nanoseconds reserve_send(std::uint64_t bytes, std::optional<std::uint64_t> limit_bps,
                                        intake::Instant now) {
    return send_throttle_.reserve(bytes, limit_bps, now);
  }

  // Bytes accepted without asking in the last day at `now` (Unix seconds).
  std::uint64_t auto_accepted(std::uint64_t now) const;
  // Counts an offer accepted without asking; the budget's file is rewritten.
  void add_auto_accepted(std::uint64_t now, std::uint64_t bytes);

private:
  void give_back_place(const DeviceId& device, bool& reading);
  std::size_t busy_receives() const;
  std::size_t device_receives(const DeviceId& device) const;
  bool over_limit(const DeviceId& device, std::size_t limit, std::size_t own) const;
  // Read from the data folder on first use.
  store::AutoBudget& loaded_budget() const;

  const std::filesystem::path data_dir_;

  // Touched only on the node's event loop, like everything else here.
  std::vector<std::shared_ptr<TransferCtl>> list_;  // in order of insertion
  std::set<std::string> taking_up_;                 // incoming offers between release and registration
  std::size_t offers_reading_ = 0;                  // offers from their first message to registration
  std::map<DeviceId, std::size_t> reading_by_device_;  // the same, by device; none without any
  std::map<DeviceId, std::uint64_t> offer_bytes_;   // what each device's offers hold until they end
  OfferBounds offer_bounds_;
  std::optional<records::Activity> last_activity_;

  // An idle throttle starts with its credit.
  intake::Throttle send_throttle_{intake::Instant{}};

  mutable std::optional<store::AutoBudget> budget_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
TransferList& transfer_list(const node::Node& node);

}  // namespace marn::transfer
