#pragma once
// race(): wait for whichever comes first of a stop signal, a deadline and several waits.

#include "daemon/async/clock.h"
#include "daemon/async/watch.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace marn::async {

struct Stopped {};
struct TimedOut {};

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Index 0: Stopped, 1: TimedOut, 2 + i: the result of waits[i] (std::monostate for void).
template <class... Ts>
using RaceResult = std::variant<Stopped, TimedOut, RaceValue<Ts>...>;

namespace detail {

// Wraps a branch result so that Asio's `||` does not flatten a variant a wait returns.
template <class R>
struct RaceBox {
  R result;
};

template <class R, std::size_t I, class T>
boost::asio::awaitable<RaceBox<R>> race_branch(boost::asio::awaitable<T> wait) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(wait);
    co_return RaceBox<R>{R(std::in_place_index<I>)};
  } else {
    T value = co_await std::move(wait);
    co_return RaceBox<R>{R(std::in_place_index<I>, std::move(value))};
  }
}

template <class R, class... Ts, std::size_t... Is>
boost::asio::awaitable<R> race_all(std::index_sequence<Is...>, boost::asio::awaitable<Ts>... waits) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto won = co_await (... || race_branch<R, Is>(std::move(waits)));
  co_return std::visit([](auto& box) { return std::move(box.result); }, won);
}

}  // namespace detail

// Runs every wait at once; the first to finish wins and the others are cancelled (a parked
// wait withdraws cleanly; see channel.h for a receive that had already taken an item).
// The stop signal is looked at first and wins ties: when it is raised before the race or by
// the time the race ends, the result is Stopped whatever else finished. No deadline
// (nullopt) means only the stop signal and the waits can end the race. An exception from a
// wait propagates; cancelling the race cancels every branch. The branches run on a strand of
// their own, so race() is safe on the multi-threaded io_context; plain `||` is not, unless
// the caller already runs on a strand (as every spawn_task body does). The clock must
// outlive the race; the stop signal is a handle and is kept by the race itself.
template <class... Ts>
boost::asio::awaitable<RaceResult<Ts...>> race(Clock& clock, StopSignal stop, std::optional<MonoTime> deadline,
                                               boost::asio::awaitable<Ts>... waits) {
  using R = RaceResult<Ts...>;
  if (stop.raised()) co_return R(std::in_place_index<0>);
  const MonoTime until = deadline.value_or(MonoTime::max());
  // Asio's `||` emits the losers' cancellation from the winner's thread; on the
  // multi-threaded io_context that races the losers unless they all share a strand.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  R result = co_await boost::asio::co_spawn(
      strand,
      detail::race_all<R, void, void, Ts...>(std::make_index_sequence<2 + sizeof...(Ts)>{}, stop.wait_raised(),
                                             clock.sleep_until(until), std::move(waits)...),
      boost::asio::use_awaitable);
  if (stop.raised()) co_return R(std::in_place_index<0>);
  co_return result;
}

}  // namespace marn::async
