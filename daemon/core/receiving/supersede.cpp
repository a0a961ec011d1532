/*
 * Clears the way for a transfer that a device offers again while an earlier attempt under the same
 * id may still be running. One coroutine reserves the device and id pair in the node's transfer
 * list, and the reservation lasts as long as the returned claim object. The other stops the
 * earlier attempt and polls until its record is finished. Both give up after a bounded number of
 * checks.
 */
#include "daemon/core/receiving/supersede.h"

#include "daemon/core/node/inner.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::transfer {
namespace {

using records::TransferState;

bool is_earlier_attempt(const records::TransferInfo& info, const DeviceId& device) {
  if (info.device_id != device || info.direction != records::Direction::receive) return false;
  switch (info.state) {
    case TransferState::waiting_for_device:
    case TransferState::checking_availability:
    case TransferState::connecting:
    case TransferState::awaiting_acceptance:
    case TransferState::transferring:
    case TransferState::resuming:
    case TransferState::verifying_integrity:
    // Any state not listed, paused for one, is no attempt to stop.
    case TransferState::needs_attention: return true;
    default: return false;
  }
}

CtlPtr find_earlier_attempt(const node::Node& node, std::string_view id, const DeviceId& device) {
  TransferList& block = node.inner().transfers;
  std::lock_guard lock(block.mu);
  for (const CtlPtr& ctl : block.list) {
    if (ctl->id == id &&
        ctl->with_info([&](const records::TransferInfo& info) { return is_earlier_attempt(info, device); })) {
      return ctl;
    }
  }
  return nullptr;
}

}  // namespace

TakeUpClaim::TakeUpClaim(node::Node node, std::string key) : node_(std::move(node)), key_(std::move(key)) {}

TakeUpClaim::TakeUpClaim(TakeUpClaim&& other) noexcept : node_(std::move(other.node_)), key_(std::move(other.key_)) {
  // A moved-from optional still holds a value, so without this reset the temporary returned by
  // claim_take_up would erase the key as it dies.
  other.node_.reset();
}

TakeUpClaim::~TakeUpClaim() {
  if (!node_) return;
  TransferList& block = node_->inner().transfers;
  std::lock_guard lock(block.mu);
  block.taking_up.erase(key_);
}

boost::asio::awaitable<std::optional<TakeUpClaim>> claim_take_up(node::Node node, std::string id, DeviceId device) {
  std::string key = device.fmt() + "/" + id;
  TransferList& block = node.inner().transfers;
  async::Clock& clock = *node.inner().clock;
  for (int check = 0; check < kSupersedeChecks; ++check) {
    bool claimed = false;
    {
      // The lock ends with this block, so it is not held across the sleep below.
      std::lock_guard lock(block.mu);
      // The insert fails while another claim holds the same key.
      claimed = block.taking_up.insert(key).second;
    }
    if (claimed) co_return TakeUpClaim(node, std::move(key));
    co_await clock.sleep_for(kSupersedeInterval);
  }
  co_return std::nullopt;
}

boost::asio::awaitable<bool> release_earlier_attempt(node::Node node, std::string id, DeviceId device) {
  const CtlPtr earlier = find_earlier_attempt(node, id, device);
  if (!earlier) co_return true;
  // Raised before the close, so the attempt already carries its stop reason when its connection
  // fails.
  earlier->request_stop(StopReason::superseded);
  earlier->close_conn(peer::close_code_for(ErrorCode::connection_lost, false), "superseded");
  async::Clock& clock = *node.inner().clock;
  for (int check = 0; check < kSupersedeChecks; ++check) {
    if (records::is_finished(earlier->snapshot().state)) co_return true;
    co_await clock.sleep_for(kSupersedeInterval);
  }
  // The attempt was still unfinished at the last check, though its stop stays requested.
  co_return false;
}

}  // namespace marn::transfer
