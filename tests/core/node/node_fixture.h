#pragma once
// A node in the test's own process, on a private data folder, without a network endpoint;
// its events are read straight from the node's channel. Its tasks run on the fixture's own
// event loop, which runs only when the test runs it (`loop()`), or on the executor the test
// hands over; its blocking work goes to the fixture's pool.
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/channel.h"
#include "daemon/core/history/links.h"
#include "daemon/core/node/node.h"
#include "tests/support/sandbox.h"

namespace marn::test {

class NodeFixture {
public:
  // With `default_download_dir`, the folder that stands in for an unset download folder;
  // without a clock the node keeps the system's; wired as the daemon is, except that with
  // `history` the test stands in for what the history asks of the queue and the texts; with
  // `executor`, the node's tasks run there instead of on the fixture's loop.
  explicit NodeFixture(std::optional<std::filesystem::path> default_download_dir = std::nullopt,
                       std::shared_ptr<async::Clock> clock = nullptr, std::optional<history::Links> history = std::nullopt,
                       std::optional<boost::asio::any_io_executor> executor = std::nullopt);

  const node::Node& node() const { return *node_; }
  boost::asio::io_context& loop() { return loop_; }
  boost::asio::thread_pool& pool() { return pool_; }
  const Sandbox& box() const { return box_; }
  std::filesystem::path data_dir() const { return box_ / "data"; }

  // `body` on the fixture's loop, then every task of the node until the last has ended
  // (bounded by real time). Only for a node whose tasks run on the fixture's loop.
  void run(boost::asio::awaitable<void> body);
  void end_tasks();

  // The events emitted so far, taken out.
  std::vector<records::Event> take_events();

  // Waits (a minute at most) until the blocking work posted so far has ended; false if it did not.
  bool finish_pool_work();

private:
  Sandbox box_;
  async::Channel<records::Event> events_;
  // The pool goes before the loop it hands its results to, both after the node.
  boost::asio::io_context loop_;
  static constexpr int kPoolThreads = 2;
  boost::asio::thread_pool pool_{kPoolThreads};
  std::optional<node::Node> node_;
};

}  // namespace marn::test
