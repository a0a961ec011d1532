#pragma once
// run_on(): a thread outside the event loop hands work to the loop and waits for its answer.

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <utility>

namespace marn::async {

// Runs `work()` on `executor` and returns its result on the calling thread; an exception from
// `work` is rethrown there. State that only the loop touches needs no lock that way. Never
// called from the executor's own thread, which would wait for itself.
template <class Executor, class F>
auto run_on(const Executor& executor, F work) {
  return boost::asio::post(executor, boost::asio::use_future(std::move(work))).get();
}

}  // namespace marn::async
