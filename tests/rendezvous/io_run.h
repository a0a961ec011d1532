#pragma once
// Runs one coroutine of the client on a test's io_context to its end, in bounded steps; a
// step with nothing to do may move a manual clock (a service that never answers).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace marn::rendezvous::test {

template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> body, std::optional<T>& out) {
  out.emplace(co_await std::move(body));
}

inline void run_steps(boost::asio::io_context& io, std::future<void>& done, const std::function<void()>& idle) {
  for (int step = 0; step < 4000; ++step) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
    if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return done.get();
    if (idle) idle();
  }
  ADD_FAILURE() << "the coroutine did not end";
  throw std::runtime_error("the coroutine did not end");
}

template <class T>
T run_io(boost::asio::io_context& io, boost::asio::awaitable<T> body, const std::function<void()>& idle = {}) {
  if constexpr (std::is_void_v<T>) {
    auto done = boost::asio::co_spawn(io, std::move(body), boost::asio::use_future);
    run_steps(io, done, idle);
  } else {
    std::optional<T> out;
    auto done = boost::asio::co_spawn(io, keep_result(std::move(body), out), boost::asio::use_future);
    run_steps(io, done, idle);
    return std::move(*out);
  }
}

// Runs two coroutines side by side (the two computers of a pairing) to their ends.
template <class A, class B>
std::pair<A, B> run_both(boost::asio::io_context& io, boost::asio::awaitable<A> a, boost::asio::awaitable<B> b,
                         const std::function<void()>& idle = {}) {
  std::optional<A> out_a;
  std::optional<B> out_b;
  auto done_a = boost::asio::co_spawn(io, keep_result(std::move(a), out_a), boost::asio::use_future);
  auto done_b = boost::asio::co_spawn(io, keep_result(std::move(b), out_b), boost::asio::use_future);
  run_steps(io, done_a, idle);
  run_steps(io, done_b, idle);
  return {std::move(*out_a), std::move(*out_b)};
}

}  // namespace marn::rendezvous::test
