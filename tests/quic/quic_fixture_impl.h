#pragma once
#include <utility>

namespace marn::quic::test {

namespace detail {

// Whether `op` ended before `limit` passed. One instantiation of Asio's `||` for every
// within(), which used to cost each test file many seconds of compiling.
asio::awaitable<bool> finished_within(asio::awaitable<void> op, std::chrono::milliseconds limit);

template <class T>
asio::awaitable<void> keep_result(asio::awaitable<T> op, std::optional<T>& result) {
  T value = co_await std::move(op);
  result.emplace(std::move(value));
}

}  // namespace detail

template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, std::chrono::milliseconds limit) {
  std::optional<T> result;
  auto kept = detail::keep_result(std::move(op), result);
  if (!co_await detail::finished_within(std::move(kept), limit)) co_return std::nullopt;
  co_return std::move(result);
}

}  // namespace marn::quic::test
