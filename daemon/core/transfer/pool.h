#pragma once
// File work of a transfer runs on the daemon's blocking pool; a node started without one (as
// in a test's own process) does it in place.
#include <boost/asio/awaitable.hpp>

#include <type_traits>
#include <utility>

#include "daemon/async/blocking.h"
#include "daemon/core/node/node.h"

namespace marn::transfer {

// `work` should own what it uses: a wait that is cancelled leaves it running to its end.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_pool(const node::Node& node, F work) {
  const auto& runtime = node.inner().queue.runtime;
  if (runtime && runtime->blocking) co_return co_await async::run_blocking(*runtime->blocking, std::move(work));
  co_return work();
}

}  // namespace marn::transfer
