// The node's side of discovery: the browse thread's reports reach the node on its event loop,
// and those of an earlier browse, still on their way after a restart, are dropped.
#include "daemon/core/reach/reach.h"

#include <gtest/gtest.h>

#include "daemon/async/run_on.h"
#include "daemon/core/node/discovery.h"
#include "daemon/core/node/core.h"
#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::reach {
namespace {

using test::addr;

records::NearbyDevice seen(const std::string& short_id) {
  return records::NearbyDevice{short_id, "Desk", {addr(1)}, 1, std::nullopt};
}

TEST(NearbyReports, OnlyTheRunningBrowseReachesTheNode) {
  test::NodeFixture fixture;
  const node::Node& node = fixture.node();
  async::test::IoThreads loop(1);
  auto on_loop = [&](auto work) { return async::run_on(loop.executor(), work); };
  auto start = [&] { return on_loop([&] { return reach::reach(node).report_sink(loop.executor()); }); };
  auto shown = [&] {
    return on_loop([&] {
      std::vector<std::string> ids;
      for (const records::NearbyDevice& device : reach::reach(node).nearby()) ids.push_back(device.short_id);
      return ids;
    });
  };

  // Reports come from another thread, as the browse thread's do.
  std::optional<discovery::Sink> earlier = start();
  earlier->found({seen("aaaa")});
  ASSERT_TRUE(async::test::eventually([&] { return shown() == std::vector<std::string>{"aaaa"}; }));

  std::optional<discovery::Sink> running = start();
  earlier->found({seen("aaaa"), seen("cccc")});
  earlier->state(mdns::State{.announcing = true, .browsing = true, .problem = "stale"});
  running->found({seen("bbbb")});
  // A sink let go of ends its reports: once both are, every report sent was taken.
  earlier.reset();
  running.reset();
  on_loop([&]() -> boost::asio::awaitable<void> { co_await node.core().tasks().join_all(); });

  EXPECT_EQ(shown(), std::vector<std::string>{"bbbb"});
  const node::DiscoveryMode mode = on_loop([&] { return reach::reach(node).mode(); });
  EXPECT_FALSE(mode.announcing);
  EXPECT_FALSE(mode.browsing);
  EXPECT_EQ(on_loop([&] { return reach::reach(node).discovery_error(); }), std::nullopt);
}

}  // namespace
}  // namespace marn::reach
