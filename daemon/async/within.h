#pragma once
// One wait bounded by a time limit on the node's clock.
#include <chrono>
#include <optional>

#include "daemon/async/race.h"

namespace marn::async {

// The wait's result (std::monostate for void), or none once `limit` passed first.
template <class T>
boost::asio::awaitable<std::optional<RaceValue<T>>> within(Clock& clock, std::chrono::nanoseconds limit,
                                                           boost::asio::awaitable<T> wait) {
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  StopSignal never;
  auto result = co_await race(clock, std::move(never), clock.deadline_after(limit), std::move(wait));
  if (result.index() != 2) co_return std::nullopt;
  co_return std::move(std::get<2>(result));
}

}  // namespace marn::async
