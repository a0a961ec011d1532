// Stopping a node: every peer reads the close 15 "shutting down", and the endpoint takes
// no further connection.
#include "daemon/core/net/shutdown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "daemon/core/node/core.h"
#include "daemon/core/session/session.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/wire/session.h"
#include "tests/core/net/net_fixture.h"

namespace marn::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Drives shutdown and prepare_quit on live nodes, each test on one event loop. The first holds two
// connections to a node, one with an opened session and one that was only dialed, stops the node,
// reads the close on both and then dials once more. The other two read the report of prepare_quit,
// for an idle node and then for a node taken through a queued job, a waiting offer, a moving
// transfer and a queue folder that is gone. In that last test the steps build on each other, so
// their order matters.
TEST(Shutdown, PeersReadShuttingDown) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    test::NetNode a(io);
    test::NetNode b(io);
    a.pair_with(b.id());
    b.pair_with(a.id());
    auto link = co_await a.endpoint().dial(b.address());
    CO_ASSERT_TRUE(link);
    CO_ASSERT_TRUE(co_await session::sessions(a.node()).open(*link, wire::Intent::connect));
    test::RawPeer idle(io);
    quic::Connection waiting = co_await idle.dial(b);

    co_await shutdown(b.node());
    // Pointers, because both connection objects must be watched in place; a peer without a session
    // has to read the same close as one with it.
    for (quic::Connection* c : {&*link, &waiting}) {
      const quic::CloseInfo close = co_await test::closed_within(*c);
      EXPECT_EQ(close.kind, quic::CloseKind::peer_application);
      EXPECT_EQ(close.code, 15u);
      EXPECT_EQ(close.reason, "shutting down");
      EXPECT_EQ(peer::connection_error(close).code, ErrorCode::connection_lost);
    }
    // Two results are nested: the outer one tells whether the dial ended within 5000 ms, the inner
    // one is the dial's own. A dial that hangs fails the first check, one that gets through fails
    // the second.
    auto refused = co_await quic::test::within(idle.endpoint.dial(b.address()), 5000ms);
    CO_ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    co_await quic::test::shut(a.endpoint(), idle.endpoint);
  });
}

TEST(Shutdown, NothingRunningMeansNothingInterrupted) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    test::NetNode node(io);
    const records::QuitReport report = co_await prepare_quit(node.node());
    EXPECT_FALSE(report.would_interrupt);
    EXPECT_TRUE(report.active_transfers.empty());
    EXPECT_TRUE(report.queue_persisted);
    co_await quic::test::shut(node.endpoint());
  });
}

// A queued job alone interrupts nothing but is written again; an offer waiting for its answer
// and a transfer moving data over an open connection would be cut.
TEST(Shutdown, QuittingNowReportsWhatRunsAndWritesTheQueue) {
  namespace fs = std::filesystem;
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    test::NetNode a(io);
    test::NetNode b(io);
    a.pair_with(b.id());
    CO_ASSERT_TRUE(queue::queue(a.node()).open());
    auto queued = queue::queue(a.node()).enqueue({b.id()}, {"/x/a"}, std::nullopt);
    CO_ASSERT_TRUE(queued);
    const fs::path queue_dir = a.node().core().data_dir() / "queue";
    const fs::path job_file = queue_dir / (queued->job_id + ".json");
    // With the file gone, finding it again below proves that prepare_quit wrote it, not enqueue.
    fs::remove(job_file);

    records::QuitReport report = co_await prepare_quit(a.node());
    EXPECT_FALSE(report.would_interrupt);
    EXPECT_EQ(report.queued, 1u);
    EXPECT_TRUE(report.queue_persisted);
    EXPECT_TRUE(fs::exists(job_file));

    // Ids are 31 zeros plus `last`, so '1' and '2' give two distinct transfers. A failed
    // registration yields an empty handle, which stops the test at the caller's assertion.
    auto incoming = [&](char last, quic::Connection conn) {
      records::TransferInfo info;
      info.transfer_id = std::string(31, '0') + last;
      info.device_id = b.id();
      info.direction = records::Direction::receive;
      info.state = records::TransferState::awaiting_acceptance;
      auto registered = transfer::transfer_list(a.node()).register_incoming(std::move(info), std::move(conn));
      EXPECT_TRUE(registered);
      return registered ? registered->ctl : transfer::CtlPtr{};
    };
    // An empty connection is enough here: an offer counts as waiting by its state.
    CO_ASSERT_TRUE(incoming('1', quic::Connection()));
    report = co_await prepare_quit(a.node());
    EXPECT_TRUE(report.would_interrupt);
    EXPECT_EQ(report.offers_waiting, 1u);
    EXPECT_TRUE(report.active_transfers.empty());

    auto link = co_await a.endpoint().dial(b.address());
    CO_ASSERT_TRUE(link);
    const transfer::CtlPtr moving = incoming('2', *link);
    CO_ASSERT_TRUE(moving);
    // Registered as waiting like the first, then switched, so the next report must list this one
    // as active.
    moving->with_info([](records::TransferInfo& info) { info.state = records::TransferState::transferring; });
    report = co_await prepare_quit(a.node());
    EXPECT_TRUE(report.would_interrupt);
    CO_ASSERT_TRUE(report.active_transfers.size() == 1u);
    EXPECT_EQ(report.active_transfers[0].transfer_id, moving->id);
    EXPECT_EQ(report.queued, 1u);

    // A queue that cannot be written is said so, and quitting is still answered.
    fs::remove_all(queue_dir);
    // A plain file now holds the folder's path, so no job file can be created below it. The
    // temporary stream closes at the end of this statement, before the report is asked for.
    std::ofstream(queue_dir) << "a file where the folder was";
    report = co_await prepare_quit(a.node());
    EXPECT_FALSE(report.queue_persisted);
    co_await quic::test::shut(a.endpoint(), b.endpoint());
  });
}

}  // namespace
}  // namespace marn::net
