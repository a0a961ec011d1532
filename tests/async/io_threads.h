#pragma once
// Test fixture: one io_context run by several threads, as in the daemon.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <type_traits>
#include <future>
#include <thread>
#include <vector>

namespace marn::async::test {

namespace detail {

// The future of co_spawn needs a result it can default-construct: a Result travels in an optional.
template <class T>
boost::asio::awaitable<std::optional<T>> in_optional(boost::asio::awaitable<T> a) {
  co_return co_await std::move(a);
}

}  // namespace detail

class IoThreads {
public:
  explicit IoThreads(int threads = 4) : work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreads() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& io() { return io_; }

  // Runs `a` to its end; a hang fails loudly instead of blocking the suite forever.
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    if constexpr (!std::is_void_v<T> && !std::is_default_constructible_v<T>) {
      return *run(detail::in_optional(std::move(a)));
    } else {
      auto future = boost::asio::co_spawn(io_, std::move(a), boost::asio::use_future);
      if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "coroutine did not finish\n");
        std::abort();
      }
      return future.get();
    }
  }

private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Runs `a` to its end on a context of the calling thread's own. The context lives as long as
// the thread: a pool thread that hands a result back may still be inside its post after `a`
// has ended and run() has returned.
template <class T>
T run_here(boost::asio::awaitable<T> a) {
  if constexpr (!std::is_void_v<T> && !std::is_default_constructible_v<T>) {
    return *run_here(detail::in_optional(std::move(a)));
  } else {
    thread_local boost::asio::io_context io;
    io.restart();
    auto future = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
    io.run();
    return future.get();
  }
}

// Polls `done` (bounded) while other threads make progress.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 20'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return done();
}

}  // namespace marn::async::test
