/*
 * Builds a node from a new identity and the stores loaded from the data folder, then lets the test
 * drive its tasks by hand. The node gets the fixture's event channel, pool and, unless an executor
 * is given, its loop. run advances that loop until the body and the node's tasks have ended, and
 * end_tasks is the same with an empty body. Work on the pool has its own threads and is waited for
 * separately by finish_pool_work.
 */
#include "tests/core/node/node_fixture.h"

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/core/node/core.h"

#include "daemon/core/ops/compose.h"

namespace marn::test {

NodeFixture::NodeFixture(std::optional<std::filesystem::path> default_download_dir, std::shared_ptr<async::Clock> clock,
                         std::optional<history::Links> history,
                         std::optional<boost::asio::any_io_executor> executor) {
  std::filesystem::create_directories(data_dir());
  auto identity = identity::Identity::generate();
  EXPECT_TRUE(identity);
  auto settings = store::Settings::load(data_dir());
  auto trust = identity::TrustStore::load(data_dir());
  auto secrets = trust::PairSecrets::load(data_dir());
  EXPECT_TRUE(settings && trust && secrets);
  ops::NodeParts parts{.core = {.identity = std::move(*identity),
                                .key_store = "file",
                                .config = node::NodeConfig::make(data_dir()),
                                .settings = std::move(*settings),
                                .trust = std::move(*trust),
                                .endpoint = {},
                                .local_addr = AddrPort::v4({127, 0, 0, 1}, 47470),
                                .default_download_dir = std::move(default_download_dir),
                                .events = events_,
                                .clock = std::move(clock),
                                .runtime = {.executor = executor.value_or(loop_.get_executor()), .blocking = pool_}},
                       .pair_secrets = std::move(*secrets),
                       .history_links = std::move(history)};
  node_.emplace(ops::build_node(std::move(parts)));
}

void NodeFixture::run(boost::asio::awaitable<void> body) {
  // The join follows the body, so the future becomes ready only when the tasks the body started
  // have ended too.
  auto whole = [](boost::asio::awaitable<void> body, async::TaskGroup& tasks) -> boost::asio::awaitable<void> {
    co_await std::move(body);
    co_await tasks.join_all();
  };
  std::future<void> ended = boost::asio::co_spawn(loop_, whole(std::move(body), node_->core().tasks()), boost::asio::use_future);
  // An earlier run may have left the loop stopped, and a stopped loop runs nothing until
  // restarted.
  loop_.restart();
  // Each round runs at most one handler or waits up to 5 ms, so 2000 idle waits come to about 10
  // seconds.
  for (int i = 0; i < 2000 && ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
    if (loop_.run_one_for(std::chrono::milliseconds(5)) == 0) loop_.restart();
  }
  // Returning here matters: get() would block for good, since nothing runs the loop any more.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the node's tasks did not end";
  ended.get();
}

void NodeFixture::end_tasks() {
  auto nothing = []() -> boost::asio::awaitable<void> { co_return; };
  run(nothing());
}

// Never waits: it stops at the first empty read, so a second call returns only events emitted
// since.
std::vector<records::Event> NodeFixture::take_events() {
  std::vector<records::Event> out;
  while (auto event = events_.try_receive()) out.push_back(std::move(*event));
  return out;
}

bool NodeFixture::finish_pool_work() {
  // Each of the pool's threads takes one part of a barrier, and they can all hold it at once
  // only when none of them still runs work that was posted before it.
  auto all_in = std::make_shared<std::latch>(kPoolThreads);
  auto left = std::make_shared<std::latch>(kPoolThreads);
  for (int i = 0; i < kPoolThreads; ++i) {
    // The latches are held by shared pointers because a part may still run after the wait below
    // has given up.
    boost::asio::post(pool_, [all_in, left] {
      all_in->arrive_and_wait();
      left->count_down();
    });
  }
  for (int i = 0; i < 6000 && !left->try_wait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return left->try_wait();
}

}  // namespace marn::test
