#pragma once
// The node's transfer list: the transfer concern's object and what goes with it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/async/channel.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/intake/throttle.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/records/activity.h"
#include "daemon/core/records/events.h"
#include "daemon/core/store/auto_budget.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/transfer/list.h"
#include "daemon/core/wire/offer.h"

namespace marn::async {
class Clock;
}  // namespace marn::async

namespace marn::guest {
class Guests;
}  // namespace marn::guest

namespace marn::history {
class History;
}  // namespace marn::history

namespace marn::node {
class CurrentSettings;
class Node;
}  // namespace marn::node

namespace marn::pairing {
class Pairings;
}  // namespace marn::pairing

namespace marn::trust {
class Trust;
}  // namespace marn::trust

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

// The transfer concern's object: the node's transfers, the offers on their way to becoming
// one, the activity last announced, the send pacing and the budget of what was accepted
// without asking, all touched only on the node's event loop and so without a lock; and the
// operations on them: looking transfers up, registering incoming ones under the parallel
// limit, answering offers, cancelling, ending attempts with their final state, removing ended
// transfers, announcing changes, progress and the activity. Errors carry no path.
class TransferList {
public:
  // `data_dir`: where the auto-accept budget and the receive journals are; `settings`: the
  // parallel limit and the download folder as they stand; `parallel_cap`: the node's own
  // bound on parallel transfers; `clock`: stamps and the progress meter; `events`: where
  // "transfer_updated" and "activity_changed" go; `pairings` and `guests`: what the activity
  // counts besides transfers; `history`: keeps ended transfers; `trust`: a paired device's own
  // receive folder; `holder`: a hold on the state block for an offer being read.
  // Lifetimes: every reference is into the node's state block, which holds this object too and
  // builds it once the node-level state and the lower objects are there; the operations run
  // on the event loop for callers that hold the node. An offer being read (`PendingOffer`)
  // holds the block through `holder` until it gives its place back, since the reception that
  // owns it may end after every other holder let go.
  TransferList(const std::filesystem::path& data_dir, const node::CurrentSettings& settings, std::size_t parallel_cap,
               async::Clock& clock, async::Channel<records::Event>& events, const pairing::Pairings& pairings,
               const guest::Guests& guests, history::History& history, const trust::Trust& trust,
               node::Holder holder);
  TransferList(const TransferList&) = delete;
  TransferList& operator=(const TransferList&) = delete;

  // Outgoing transfers join the end of the list, in the given order; nothing is announced.
  void add(std::span<const CtlPtr> ctls);
  // None when there is no transfer with the id.
  CtlPtr find(std::string_view id) const;
  // The first block with this id; not_found "no such transfer".
  Result<CtlPtr> find_transfer(std::string_view id) const;
  // The blocks whose ids are among `ids`, in list order.
  std::vector<CtlPtr> find_all(const std::vector<std::string>& ids) const;
  // Copies of every record, in list order.
  std::vector<records::TransferInfo> snapshot() const;
  std::vector<records::TransferGlance> glances() const;
  void remove(std::string_view id);
  // Drops every ended transfer and hands back their ids.
  std::vector<std::string> remove_finished();
  // An ended transfer out of the list (one still open: invalid_request).
  Result<void> drop_finished(std::string_view id);
  // Shut-down: every block in the list gets `reason` and its stop signal raised.
  void stop_all(StopReason reason);
  // Records of the transfers moving data over an open connection, in list order (what
  // quitting now would interrupt).
  std::vector<records::TransferInfo> moving() const;
  // The path of the first unfinished transfer with the device over an open connection.
  std::optional<records::PathKind> open_path(const DeviceId& device) const;
  // The ids of the device's transfers that have not ended, in list order.
  std::vector<std::string> open_ids(const DeviceId& device) const;
  // Tests start over with an empty list.
  void clear();

  // busy "too many transfers at once" when the running receives and the offers being read
  // already fill the parallel limit, or the device's own (offers being read, waiting for an
  // answer, accepted or running) already take all places but one.
  Result<PendingOffer> start_offer(const DeviceId& device);
  // An incoming transfer whose offer was validated, holding `conn`. The record's id must be
  // 32 lower-case hex characters (protocol error otherwise, checked before anything else). The
  // offering device's own paused or ended blocks with the id are replaced; any other block
  // with the id answers busy. `pending`, the offer's own place, is taken over on success; its
  // bytes stay counted until `pending` is dropped. The same limits as for `start_offer` apply.
  Result<Registered> register_incoming(records::TransferInfo info, quic::Connection conn,
                                       PendingOffer* pending = nullptr);
  // Delivers the user's answer; a second answer fails.
  Result<void> respond_offer_with(std::string_view id, bool accept, std::optional<std::string> destination,
                                  std::optional<store::CollisionRule> collision_rule);
  // Cancelling as far as the list goes (daemon/core/ops/transfers.h does the rest): an ended
  // resumable or paused receive is dropped with its journal (true), an ended transfer that
  // cannot resume is invalid_request, and false leaves a running or waiting one to its caller.
  Result<bool> cancel_kept_transfer(const CtlPtr& ctl);
  // The sender of an incoming transfer told this device to forget it.
  void incoming_cancelled_by_peer(std::string_view id, const DeviceId& device);

  // The end of an attempt whose connection is closed with it: code 0 on success, else the
  // error's code and its message as the reason.
  void finish_transfer(const CtlPtr& ctl, quic::Connection conn, Result<void> result);
  // The end of an attempt whose connection stays open.
  void finish_transfer_keep(const CtlPtr& ctl, Result<void> result);
  // The common last step: staging removed, connection and answer channel dropped, the record
  // made final and announced.
  void finish_transfer_state(const CtlPtr& ctl, Result<void> result);

  // Announces a copy of the record as "transfer_updated", then refreshes the activity.
  void announce(const records::TransferInfo& copy);
  // The same for many records, the activity refreshed once after them all: a change to every
  // waiting transfer of a long queue costs the loop one pass over the list, not one per
  // transfer.
  void announce_all(std::span<const records::TransferInfo> copies);
  // The one way other subsystems change a record: `change` runs on the record (it must not
  // wait), then the copy is announced.
  template <class F>
  void update_transfer(TransferCtl& ctl, F&& change) {
    records::TransferInfo copy = ctl.with_info([&](records::TransferInfo& info) {
      std::forward<F>(change)(info);
      return info;
    });
    announce(copy);
  }
  // Adds `n` bytes; publishes at most every 100 ms, and always the piece that completes it.
  void progress(TransferCtl& ctl, std::uint64_t n);
  // The path being received or sent, shown with the next progress line rather than with a line
  // of its own: a folder of small files would otherwise announce every file, and copy the
  // record and wake the writer for each.
  void show_current_path(TransferCtl& ctl, const std::string& path);

  // The node-wide activity summary.
  records::Activity activity() const;
  // Emits "activity_changed" when the summary differs from the one last emitted; the first
  // call always emits.
  void refresh_activity();

  // The device's receive of `id` that is still under way; none when there is none.
  CtlPtr earlier_attempt(std::string_view id, const DeviceId& device) const;
  // What taking up an incoming offer claims between releasing the earlier attempt and being
  // registered: false while another offer holds `key`.
  bool claim_take_up(const std::string& key);
  void release_take_up(const std::string& key);

  void set_offer_bounds(OfferBounds bounds);
  std::size_t offers_reading() const;
  std::uint64_t offer_bytes(const DeviceId& device) const;

  // How long a send waits before `bytes` go at `limit_bps`; every send of the node shares it.
  std::chrono::nanoseconds reserve_send(std::uint64_t bytes, std::optional<std::uint64_t> limit_bps,
                                        intake::Instant now) {
    return send_throttle_.reserve(bytes, limit_bps, now);
  }

  // Bytes accepted without asking in the last day at `now` (Unix seconds).
  std::uint64_t auto_accepted(std::uint64_t now) const;
  // Counts an offer accepted without asking; gives the rewrite of the budget's file, for the
  // blocking pool: a flush on the event loop would hold up the transfer it accepts.
  std::optional<std::function<void()>> add_auto_accepted(std::uint64_t now, std::uint64_t bytes);

private:
  friend class PendingOffer;
  enum class Admission { admitted, too_many, still_ending };
  enum class Hold { held, offer_too_large, device_busy };

  std::size_t parallel_limit() const;
  // Marks a kept-for-resume transfer as cancelled without running it again.
  void cancel_kept(TransferCtl& ctl, MarnError error, records::Side by);
  // An offer of `device` takes a place among those being read, unless one more receive would
  // exceed `limit` parallel transfers or the device's share of them.
  bool start_reading(const DeviceId& device, std::size_t limit);
  // Lists `ctl` of `device` holding `conn` under the same limits, replacing the device's own
  // kept or ended attempts with its id. `own_reading`, the offer's place when it holds one, is
  // given back on admission.
  Admission admit(const CtlPtr& ctl, const DeviceId& device, quic::Connection conn, std::size_t limit,
                  bool* own_reading);
  // Counts `bytes` more of an offer that holds `offer_bytes` already.
  Hold hold(const DeviceId& device, std::uint64_t& offer_bytes, std::uint64_t bytes);
  // An offer's place, when `reading`, and its bytes go back.
  void give_back(const DeviceId& device, std::uint64_t& offer_bytes, bool& reading);
  void give_back_place(const DeviceId& device, bool& reading);
  std::size_t busy_receives() const;
  std::size_t device_receives(const DeviceId& device) const;
  bool over_limit(const DeviceId& device, std::size_t limit, std::size_t own) const;
  // Whether `now` differs from the activity last announced; it becomes the last one.
  bool mark_activity(const records::Activity& now);
  // Read from the data folder on first use.
  store::AutoBudget& loaded_budget() const;

  const std::filesystem::path& data_dir_;
  const node::CurrentSettings& settings_;
  const std::size_t parallel_cap_;
  async::Clock& clock_;
  async::Channel<records::Event>& events_;
  const pairing::Pairings& pairings_;
  const guest::Guests& guests_;
  history::History& history_;
  const trust::Trust& trust_;
  const node::Holder holder_;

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
