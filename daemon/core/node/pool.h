#pragma once
// The daemon's blocking pool, for file and system work that must stay off the event loop.
#include <functional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/blocking.h"
#include "daemon/core/node/runtime.h"

namespace marn::async {
class TaskGroup;
}  // namespace marn::async

namespace marn::node {

// `work` on the pool. It should own what it uses: a wait that is cancelled leaves it running to
// its end.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_pool(const Runtime& runtime, F work) {
  return async::run_blocking(runtime.blocking, std::move(work));
}

// `work` on the pool for a caller that does not wait: one of the node's tasks awaits it, so the
// shut-down waits for it too.
void on_pool_later(const Runtime& runtime, async::TaskGroup& tasks, std::function<void()> work);

}  // namespace marn::node
