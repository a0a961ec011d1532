/*
 * Stores references to the services a send works with, owning just the holder, and passes a path
 * scan to the runtime's blocking pool.
 */
#include "daemon/core/sending/sending.h"

#include <utility>

#include "daemon/core/node/core.h"

namespace marn::sending {

Sending::Sending(const identity::TrustedList& trusted, const node::CurrentSettings& settings, async::Clock& clock,
                 quic::Endpoint& endpoint, const node::Runtime& runtime, async::TaskGroup& tasks,
                 transfer::TransferList& transfers, reach::Reach& reach, node::Holder holder)
    : trusted_(trusted),
      settings_(settings),
      clock_(clock),
      endpoint_(endpoint),
      runtime_(runtime),
      tasks_(tasks),
      transfers_(transfers),
      reach_(reach),
      holder_(std::move(holder)) {}

// Takes the paths by value: the body runs only once awaited, when a referenced vector of the
// caller's might be gone.
boost::asio::awaitable<Result<Scan>> Sending::scan_on(std::vector<std::string> paths) {
  const ScanAhead started(runtime_.blocking, std::move(paths));
  // `started` is a local of the coroutine frame, so it outlives the suspension here until the
  // result is taken.
  co_return co_await started.take();
}

}  // namespace marn::sending
