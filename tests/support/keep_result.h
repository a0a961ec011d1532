#pragma once
// An operation whose result lands in `out`, as an awaitable<void>: a fixture that spawns
// operations of many result types compiles Asio's spawning once, for awaitable<void>,
// rather than once per type.
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace marn::test {

template <typename T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> op, std::optional<T>& out) {
  out.emplace(co_await std::move(op));
}

}  // namespace marn::test
