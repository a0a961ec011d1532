#pragma once
// The node's transfer list: looking transfers up, registering incoming ones under the
// parallel limit, answering offers, cancelling, ending attempts with their final state and
// removing ended transfers. Errors carry no path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/node/node.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::transfer {

// The first block with this id; not_found "no such transfer".
Result<CtlPtr> find_transfer(const node::Node& node, std::string_view id);
// The blocks whose ids are among `ids`, in list order.
std::vector<CtlPtr> find_transfers(const node::Node& node, const std::vector<std::string>& ids);
// Copies of every record, in list order.
std::vector<records::TransferInfo> transfers(const node::Node& node);
// Outgoing transfers join the end of the list, in the given order; nothing is announced.
void add_transfers(const node::Node& node, std::span<const CtlPtr> ctls);

// An incoming offer from its first message until its transfer ends: it takes its place among
// the parallel transfers at once (the registered transfer takes it over), and the bytes its
// entries hold count against a bound per offer and one per device
// (`TransferList::offer_bounds`) as long as it lives. Dropped, it gives everything back,
// memory included.
struct Registered;
class PendingOffer {
public:
  PendingOffer() = default;
  PendingOffer(PendingOffer&& other) noexcept;
  PendingOffer& operator=(PendingOffer&& other) noexcept;
  ~PendingOffer();

  // Counts `bytes` more; protocol "the offer is too large" past the offer's bound, busy
  // "too many offers from this device at once" past the device's.
  Result<void> hold(std::uint64_t bytes);
  // Whether it still holds its place among the offers being read.
  bool active() const { return reading_; }

private:
  friend Result<PendingOffer> start_offer(const node::Node& node, const DeviceId& device);
  friend Result<Registered> register_incoming(const node::Node& node, records::TransferInfo info,
                                              quic::Connection conn, PendingOffer* pending);
  std::optional<node::Node> node_;
  DeviceId device_{};
  std::uint64_t bytes_ = 0;
  bool reading_ = false;
};
// busy "too many transfers at once" when the running receives and the offers being read
// already fill the parallel limit, or the device's own (offers being read, waiting for an
// answer, accepted or running) already take all places but one.
Result<PendingOffer> start_offer(const node::Node& node, const DeviceId& device);

// An incoming transfer whose offer was validated: the new block, holding `conn`, and the
// receiving end of the user's answer. The record's id must be 32 lower-case hex characters
// (protocol error otherwise, checked before anything else). The offering device's own paused
// or ended blocks with the id are replaced; any other block with the id answers busy.
struct Registered {
  CtlPtr ctl;
  async::OneShot<OfferDecision> decision;
};
// `pending`, the offer's own place, is taken over on success; its bytes stay counted until
// `pending` is dropped. The same limits as for `start_offer` apply.
Result<Registered> register_incoming(const node::Node& node, records::TransferInfo info, quic::Connection conn,
                                     PendingOffer* pending = nullptr);

// Delivers the user's answer; a second answer fails.
Result<void> respond_offer_with(const node::Node& node, std::string_view id, bool accept,
                                std::optional<std::string> destination,
                                std::optional<store::CollisionRule> collision_rule);

// Cancelling as far as the list goes (daemon/core/ops/transfers.h does the rest): an ended
// resumable or paused receive is dropped with its journal (true), an ended transfer that
// cannot resume is invalid_request, and false leaves a running or waiting one to its caller.
Result<bool> cancel_kept_transfer(const node::Node& node, const CtlPtr& ctl);
// The stop of a running transfer raised as a cancel; a receive's connection is closed.
void stop_for_cancel(const CtlPtr& ctl);

// The error an attempt ends with, after what the block says about why it stopped.
MarnError final_error(const TransferCtl& ctl, MarnError error);
// The end of an attempt whose connection is closed with it: code 0 on success, else the
// error's code and its message as the reason.
void finish_transfer(const node::Node& node, const CtlPtr& ctl, quic::Connection conn, Result<void> result);
// The end of an attempt whose connection stays open.
void finish_transfer_keep(const node::Node& node, const CtlPtr& ctl, Result<void> result);
// The common last step: staging removed, connection and answer channel dropped, the record
// made final and announced.
void finish_transfer_state(const node::Node& node, const CtlPtr& ctl, Result<void> result);

// The sender of an incoming transfer told this device to forget it.
void incoming_cancelled_by_peer(const node::Node& node, std::string_view id, const DeviceId& device);

// An ended transfer out of the list (one still open: invalid_request); every ended one, with
// the ids removed.
Result<void> drop_finished(const node::Node& node, std::string_view id);
std::vector<std::string> drop_all_finished(const node::Node& node);

// Shut-down: every block in the list gets `reason` and its stop signal raised.
void stop_all(const node::Node& node, StopReason reason);
// Records of the transfers moving data over an open connection, in list order (what quitting
// now would interrupt).
std::vector<records::TransferInfo> moving_transfers(const node::Node& node);

// The path of the first running transfer of the device over a connection still open.
std::optional<records::PathKind> open_path(const node::Node& node, const DeviceId& id);
// The ids of the device's transfers that have not ended, in list order.
std::vector<std::string> open_transfer_ids(const node::Node& node, const DeviceId& id);

}  // namespace marn::transfer
