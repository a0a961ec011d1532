#pragma once
// run_on(): a thread outside the event loop hands work to the loop and waits for its answer.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <type_traits>
#include <utility>

namespace marn::async {

namespace detail {

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {};

}  // namespace detail

// Runs `work()` on `executor` and returns its result on the calling thread; an exception from
// `work` is rethrown there. State that only the loop touches needs no lock that way. A `work`
// that returns an awaitable runs as a coroutine, and the loop serves its other tasks while the
// coroutine waits (for the blocking pool, say); the caller still waits for its end. Never
// called from the executor's own thread, which would wait for itself.
template <class Executor, class F>
auto run_on(const Executor& executor, F work) {
  if constexpr (detail::IsAwaitable<std::invoke_result_t<F&>>::value) {
    return boost::asio::co_spawn(executor, std::move(work), boost::asio::use_future).get();
  } else {
    return boost::asio::post(executor, boost::asio::use_future(std::move(work))).get();
  }
}

}  // namespace marn::async
