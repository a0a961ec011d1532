#pragma once
// The node's transfer list: looking transfers up, registering incoming ones under the
// parallel limit, answering offers, cancelling, ending attempts with their final state and
// removing ended transfers. Errors carry no path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/node/node.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::transfer {

// The first block with this id; not_found "no such transfer".
Result<CtlPtr> find_transfer(const node::Node& node, std::string_view id);
// Copies of every record, in list order.
std::vector<records::TransferInfo> transfers(const node::Node& node);

// An incoming transfer whose offer was validated: the new block, holding `conn`, and the
// receiving end of the user's answer. The record's id must be 32 lower-case hex characters
// (protocol error otherwise, checked before anything else). The offering device's own paused
// or ended blocks with the id are replaced; any other block with the id answers busy.
struct Registered {
  CtlPtr ctl;
  async::OneShot<OfferDecision> decision;
};
Result<Registered> register_incoming(const node::Node& node, records::TransferInfo info, quic::Connection conn);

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

// The end of an attempt whose connection is closed with it (code 0 on success).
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
