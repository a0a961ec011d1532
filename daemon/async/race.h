#pragma once
// race(): wait for whichever comes first of a stop signal, a deadline and several waits.

#include "daemon/async/clock.h"
#include "daemon/async/watch.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace marn::async {

struct Stopped {};
struct TimedOut {};

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Index 0: Stopped, 1: TimedOut, 2 + i: the result of waits[i] (std::monostate for void).
template <class... Ts>
using RaceResult = std::variant<Stopped, TimedOut, RaceValue<Ts>...>;

namespace detail {

// Runs the branches at once on a strand of their own and returns the index of the first to
// finish without an exception, the others cancelled; throws when every branch failed.
// Compiled once (race.cpp): Asio's group machinery, instantiated per race, made every file
// with a race slow to compile.
boost::asio::awaitable<std::size_t> first_success(std::vector<boost::asio::awaitable<void>> branches);

template <class R, std::size_t I, class T>
boost::asio::awaitable<void> race_branch(boost::asio::awaitable<T> wait, std::optional<R>& result) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(wait);
    result.emplace(std::in_place_index<I>);
  } else {
    T value = co_await std::move(wait);
    result.emplace(std::in_place_index<I>, std::move(value));
  }
}

// Each branch keeps its own result: a loser may finish before its cancellation arrives.
template <class R, std::size_t N, class... Ts, std::size_t... Is>
std::vector<boost::asio::awaitable<void>> race_branches(std::array<std::optional<R>, N>& results,
                                                        std::index_sequence<Is...>,
                                                        boost::asio::awaitable<Ts>... waits) {
  std::vector<boost::asio::awaitable<void>> branches;
  branches.reserve(N);
  (branches.push_back(race_branch<R, Is>(std::move(waits), results[Is])), ...);
  return branches;
}

}  // namespace detail

// Runs every wait at once; the first to finish wins and the others are cancelled (a parked
// wait withdraws cleanly; see channel.h for a receive that had already taken an item).
// A deadline already past when the race begins ends it at once, before any wait starts.
// The stop signal is looked at first and wins ties: when it is raised before the race or by
// the time the race ends, the result is Stopped whatever else finished. No deadline
// (nullopt) means only the stop signal and the waits can end the race. A wait that throws
// leaves the race to the others; the race throws only once every branch has thrown, as
// when it is cancelled, which cancels every branch. The branches run on a strand of
// their own, so race() is safe on the multi-threaded io_context; plain `||` is not, unless
// the caller already runs on a strand (as every spawn_task body does). The clock must
// outlive the race; the stop signal is a handle and is kept by the race itself.
template <class... Ts>
boost::asio::awaitable<RaceResult<Ts...>> race(Clock& clock, StopSignal stop, std::optional<MonoTime> deadline,
                                               boost::asio::awaitable<Ts>... waits) {
  using R = RaceResult<Ts...>;
  if (stop.raised()) co_return R(std::in_place_index<0>);
  // A deadline already past starts no wait: one that finished beside it would lose what it
  // took (a stream, a message).
  if (deadline && clock.now() >= *deadline) co_return R(std::in_place_index<1>);
  const MonoTime until = deadline.value_or(MonoTime::max());
  constexpr std::size_t n = 2 + sizeof...(Ts);
  std::array<std::optional<R>, n> results;
  auto branches = detail::race_branches<R>(results, std::make_index_sequence<n>{}, stop.wait_raised(),
                                           clock.sleep_until(until), std::move(waits)...);
  const std::size_t won = co_await detail::first_success(std::move(branches));
  if (stop.raised()) co_return R(std::in_place_index<0>);
  co_return std::move(*results[won]);
}

}  // namespace marn::async
