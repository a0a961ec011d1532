#include "daemon/core/net/shutdown.h"

#include <chrono>

#include "daemon/async/within.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/node/port_mapping.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::net {
namespace {

using namespace std::chrono_literals;

// Lets the stop signals' last messages leave before the endpoint closes.
constexpr auto kPauseBeforeClose = 50ms;
constexpr auto kIdleLimit = 2s;

}  // namespace

boost::asio::awaitable<records::QuitReport> prepare_quit(node::Node node) {
  // The jobs first (a write each on the blocking pool, hundreds with a long queue): the counts
  // that follow then describe what is on disk.
  const bool persisted = co_await queue::queue(node).save_all_jobs();
  const records::Activity now = transfer::transfer_list(node).activity();
  co_return records::make_quit_report(now, transfer::transfer_list(node).moving(), persisted);
}

boost::asio::awaitable<void> shutdown(node::Node node) {
  // In this order: discovery stop (blocking pool), port mapping release, then the queue's stop
  // and every transfer's, then the guest sessions' end.
  co_await reach::reach(node).stop_discovery();
  co_await node::port_mapping(node).stop();
  queue::queue(node).stop();
  transfer::transfer_list(node).stop_all(transfer::StopReason::shutdown);
  guest_link::guest_link(node).shutdown();
  async::Clock& clock = node.clock();
  co_await clock.sleep_for(kPauseBeforeClose);
  quic::Endpoint endpoint = node.core().endpoint();
  if (!endpoint.valid()) co_return;
  endpoint.close(peer::kCloseShuttingDown, peer::kShuttingDownReason);
  co_await within(clock, kIdleLimit, endpoint.wait_idle());
  // The links' watchers and the connection tests end with their connections.
  co_await reach::reach(node).join_tasks();
}

}  // namespace marn::net
