#include "daemon/core/net/shutdown.h"

#include <chrono>

#include "daemon/core/net/within.h"
#include "daemon/core/peer/stream_errors.h"

namespace marn::net {
namespace {

using namespace std::chrono_literals;

// Lets the stop signals' last messages leave before the endpoint closes.
constexpr auto kPauseBeforeClose = 50ms;
constexpr auto kIdleLimit = 2s;

}  // namespace

records::QuitReport prepare_quit(const node::Node&) {
  // The node keeps no send queue, transfers, offers or guest sessions yet: nothing is cut
  // off, and with no queued job the queue is on disk.
  return records::make_quit_report(records::count_activity({}, 0, 0), {}, true);
}

boost::asio::awaitable<void> shutdown(node::Node node) {
  // Discovery, port mapping, the send queue, the transfer list and guest sessions stop here,
  // in this order, as each comes to run in the node.
  async::Clock& clock = node.clock();
  co_await clock.sleep_for(kPauseBeforeClose);
  quic::Endpoint endpoint = node.inner().endpoint;
  if (!endpoint.valid()) co_return;
  endpoint.close(peer::kCloseShuttingDown, peer::kShuttingDownReason);
  co_await within(clock, kIdleLimit, endpoint.wait_idle());
}

}  // namespace marn::net
