#pragma once
// The node's transfer list: looking transfers up, registering incoming ones under the
// parallel limit, answering offers, cancelling, ending attempts with their final state and
// removing ended transfers. Errors carry no path.
#include <cstddef>
#include <optional>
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

Result<void> cancel_transfer(const node::Node& node, std::string_view id);

// The end of an attempt whose connection is closed with it (code 0 on success).
void finish_transfer(const node::Node& node, const CtlPtr& ctl, quic::Connection conn, Result<void> result);
// The end of an attempt whose connection stays open.
void finish_transfer_keep(const node::Node& node, const CtlPtr& ctl, Result<void> result);
// The common last step: staging removed, connection and answer channel dropped, the record
// made final and announced.
void finish_transfer_state(const node::Node& node, const CtlPtr& ctl, Result<void> result);

// The sender of an incoming transfer told this device to forget it.
void incoming_cancelled_by_peer(const node::Node& node, std::string_view id, const DeviceId& device);

Result<void> remove_transfer(const node::Node& node, std::string_view id);
// The number of ended blocks removed.
std::size_t clear_finished_transfers(const node::Node& node);

// Shut-down: every block in the list gets `reason` and its stop signal raised.
void stop_all(const node::Node& node, StopReason reason);
// Records of the transfers moving data over an open connection, in list order (what quitting
// now would interrupt).
std::vector<records::TransferInfo> moving_transfers(const node::Node& node);

// The path of the first running transfer of the device over a connection still open.
std::optional<records::PathKind> open_path(const node::Node& node, const DeviceId& id);
// Cancels the device's transfers that have not ended (a revoked device).
void cancel_open(const node::Node& node, const DeviceId& id);

}  // namespace marn::transfer
