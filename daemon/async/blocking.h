#pragma once
// run_blocking(): blocking work on the blocking pool, awaited from a coroutine.

#include "daemon/async/detail/wait_list.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <type_traits>

namespace marn::async {

namespace detail {

template <class R>
struct BlockingState {
  using Outcome = std::variant<std::monostate, R, std::exception_ptr>;
  // Shared by the pool thread that ends the work and the loop thread that awaits it.
  std::mutex mu;
  std::optional<Outcome> outcome;
  WaitList<Outcome> waiter;
};

}  // namespace detail

// Runs `work()` on `pool` and resumes the awaiting coroutine on its own executor (its
// strand, if it runs on one) with the result. An exception from `work` is rethrown in the
// coroutine. Cancelling the wait (abort, the loser of `||`) resumes at once; the work itself
// cannot be interrupted, runs to its end on the pool and its result is dropped.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::thread_pool& pool, F work) {
  using Result = std::invoke_result_t<F&>;
  using R = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
  using State = detail::BlockingState<R>;
  using Outcome = typename State::Outcome;

  auto state = std::make_shared<State>();
  boost::asio::post(pool, [state, work = std::move(work)]() mutable {
    Outcome outcome;
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        outcome.template emplace<1>();
      } else {
        outcome.template emplace<1>(work());
      }
    } catch (...) {
      outcome.template emplace<2>(std::current_exception());
    }
    std::lock_guard lock(state->mu);
    if (auto entry = state->waiter.pop()) {
      entry->op->complete({}, std::move(outcome));
    } else {
      state->outcome.emplace(std::move(outcome));
    }
  });

  auto* st = state.get();
  // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
  std::monostate no_extra;
  auto take_outcome = [st](std::monostate&) -> std::optional<Outcome> { return std::move(st->outcome); };
  Outcome outcome = co_await detail::async_wait(std::move(state), &State::waiter, no_extra, std::move(take_outcome),
                                                boost::asio::use_awaitable);
  if (outcome.index() == 2) std::rethrow_exception(std::get<2>(outcome));
  if constexpr (!std::is_void_v<Result>) co_return std::move(std::get<1>(outcome));
}

}  // namespace marn::async
