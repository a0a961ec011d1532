/*
 * Makes room for a new attempt of a transfer by polling the transfer list. claim_take_up waits for
 * the key of one transfer to become free, and release_earlier_attempt stops the attempt still
 * running and waits for its finished state. Both give up after the same number of checks and
 * report that to the caller instead of failing.
 */
#include "daemon/core/reception/supersede.h"

#include <utility>

#include "daemon/async/clock.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::reception {

TakeUpClaim::TakeUpClaim(transfer::TransferList& transfers, std::shared_ptr<const void> held, std::string key)
    : transfers_(&transfers), held_(std::move(held)), key_(std::move(key)) {}

TakeUpClaim::TakeUpClaim(TakeUpClaim&& other) noexcept
    : transfers_(std::exchange(other.transfers_, nullptr)),
      held_(std::move(other.held_)),
      key_(std::move(other.key_)) {}

// The body runs before held_ is destroyed, so the transfer list is still alive for the release. A
// moved-from claim has no list and releases nothing, which keeps it to one release per claim.
TakeUpClaim::~TakeUpClaim() {
  if (transfers_) transfers_->release_take_up(key_);
}

boost::asio::awaitable<std::optional<TakeUpClaim>> Reception::claim_take_up(std::string id, DeviceId device) {
  std::shared_ptr<const void> held = holder_.hold();
  // The device is part of the key, so equal transfer ids from two devices do not wait for each
  // other.
  std::string key = device.fmt() + "/" + id;
  // 150 checks with 20 ms after each give up after about 3 seconds.
  for (int check = 0; check < kSupersedeChecks; ++check) {
    if (transfers_.claim_take_up(key)) co_return TakeUpClaim(transfers_, std::move(held), std::move(key));
    co_await clock_.sleep_for(kSupersedeInterval);
  }
  co_return std::nullopt;
}

boost::asio::awaitable<bool> Reception::release_earlier_attempt(std::string id, DeviceId device) {
  const std::shared_ptr<const void> held = holder_.hold();
  const transfer::CtlPtr earlier = transfers_.earlier_attempt(id, device);
  if (!earlier) co_return true;
  earlier->request_stop(transfer::StopReason::superseded);
  // Stopping alone may not be noticed: a text past its acceptance no longer watches its stop
  // signal, and it is the closed connection that makes its reads fail.
  earlier->close_conn(peer::close_code_for(ErrorCode::connection_lost, false), "superseded");
  for (int check = 0; check < kSupersedeChecks; ++check) {
    if (records::is_finished(earlier->snapshot().state)) co_return true;
    co_await clock_.sleep_for(kSupersedeInterval);
  }
  co_return false;
}

}  // namespace marn::reception
