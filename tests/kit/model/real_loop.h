#pragma once
// The main executor for models over real marn-cored processes: runs until a condition holds,
// with a bound for a broken run that is no measure of time.
#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace marn::kit::model {

class Loop {
public:
  bool until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Starts an operation; `finished` turns true when it is over.
  void run(boost::asio::awaitable<void> op, bool& finished) {
    auto body = [](boost::asio::awaitable<void> call, bool& flag) -> boost::asio::awaitable<void> {
      co_await std::move(call);
      flag = true;
    };
    boost::asio::co_spawn(io, body(std::move(op), finished), boost::asio::detached);
  }
  // Runs an operation to its end.
  bool finish(boost::asio::awaitable<void> op) {
    bool finished = false;
    run(std::move(op), finished);
    return until([&] { return finished; });
  }

  boost::asio::io_context io;
};

}  // namespace marn::kit::model
