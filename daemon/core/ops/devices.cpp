/*
 * Carries out device operations that touch several concerns at once. Address changes go through
 * trust first and then kick the device's queue, and connection details end in that same path once
 * their device id has been checked. A revoke removes the record and then ends what still runs with
 * the device.
 */
#include "daemon/core/ops/devices.h"

#include <mutex>
#include <utility>

#include "daemon/core/invite/codes.h"
#include "daemon/core/node/core.h"
#include "daemon/core/ops/transfers.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"

namespace marn::ops {

std::optional<records::PathKind> open_path(const node::Node& node, const DeviceId& id) {
  if (auto held = reach::reach(node).link_path(id)) return held;
  return transfer::transfer_list(node).open_path(id);
}

boost::asio::awaitable<Result<void>> set_device_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses) {
  if (auto done = co_await trust::trust(node).replace_addresses(id, std::move(addresses)); !done) co_return done;
  // Kicked after the addresses are stored, so a job that wakes finds the new ones; a failed change
  // returns above and wakes nothing.
  queue::queue(node).kick(id);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> add_device_addresses(node::Node node, DeviceId id, std::vector<AddrPort> addresses) {
  if (auto done = co_await trust::trust(node).append_addresses(id, std::move(addresses)); !done) co_return done;
  queue::queue(node).kick(id);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> revoke_device(node::Node node, DeviceId id) {
  Result<bool> removed = co_await trust::trust(node).remove_from_store(id);
  // The result of the removal is looked at after the clean-up, so transfers, secret and link end
  // even when the store reported an error or held no such device.
  ops::cancel_open(node, id);
  trust::trust(node).forget_pair_secret(id);
  reach::reach(node).drop_link(id);
  if (!removed) co_return std::move(removed).error();
  if (!*removed) co_return node::unknown_device();
  trust::trust(node).emit_devices();
  co_return Result<void>{};
}

boost::asio::awaitable<Result<identity::TrustedDevice>> apply_connection_details(node::Node node,
                                                                                 std::string_view text) {
  auto details = invite::ConnectionDetails::parse(text);
  if (!details) co_return std::move(details).error();
  // Tested ahead of the pairing check, so that a user who pastes their own details is told so
  // rather than asked to pair.
  if (details->k == node.core().identity().device_id())
    co_return MarnError::make(ErrorCode::invalid_request, "these are this device's own connection details");
  if (!trust::trust(node).is_paired(details->k)) {
    co_return MarnError::make(ErrorCode::not_trusted,
                              "these connection details belong to a device that is not paired with this one; "
                              "pair first");
  }
  if (auto added = co_await add_device_addresses(node, details->k, details->a); !added)
    co_return std::move(added).error();
  // Looked up after the change, so the caller gets the record with the added addresses, or an
  // error if the device was removed meanwhile.
  co_return node.device(details->k);
}

}  // namespace marn::ops
