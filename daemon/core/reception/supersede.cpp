#include "daemon/core/reception/supersede.h"

#include "daemon/async/clock.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::reception {

TakeUpClaim::TakeUpClaim(node::Node node, std::string key) : node_(std::move(node)), key_(std::move(key)) {}

TakeUpClaim::TakeUpClaim(TakeUpClaim&& other) noexcept : node_(std::move(other.node_)), key_(std::move(other.key_)) {
  other.node_.reset();
}

TakeUpClaim::~TakeUpClaim() {
  if (node_) transfer::transfer_list(*node_).release_take_up(key_);
}

boost::asio::awaitable<std::optional<TakeUpClaim>> claim_take_up(node::Node node, std::string id, DeviceId device) {
  std::string key = device.fmt() + "/" + id;
  async::Clock& clock = node.clock();
  for (int check = 0; check < kSupersedeChecks; ++check) {
    if (transfer::transfer_list(node).claim_take_up(key)) co_return TakeUpClaim(node, std::move(key));
    co_await clock.sleep_for(kSupersedeInterval);
  }
  co_return std::nullopt;
}

boost::asio::awaitable<bool> release_earlier_attempt(node::Node node, std::string id, DeviceId device) {
  const transfer::CtlPtr earlier = transfer::transfer_list(node).earlier_attempt(id, device);
  if (!earlier) co_return true;
  earlier->request_stop(transfer::StopReason::superseded);
  earlier->close_conn(peer::close_code_for(ErrorCode::connection_lost, false), "superseded");
  async::Clock& clock = node.clock();
  for (int check = 0; check < kSupersedeChecks; ++check) {
    if (records::is_finished(earlier->snapshot().state)) co_return true;
    co_await clock.sleep_for(kSupersedeInterval);
  }
  co_return false;
}

}  // namespace marn::reception
