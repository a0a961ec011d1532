// Stopping a node: every peer reads the close 15 "shutting down", and the endpoint takes
// no further connection.
#include "daemon/core/net/shutdown.h"

#include <gtest/gtest.h>

#include "daemon/core/session/session.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/wire/session.h"
#include "tests/core/net/net_fixture.h"

namespace marn::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Shutdown, PeersReadShuttingDown) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    test::NetNode a(io);
    test::NetNode b(io);
    a.pair_with(b.id());
    b.pair_with(a.id());
    auto link = co_await a.endpoint().dial(b.address());
    CO_ASSERT_TRUE(link);
    CO_ASSERT_TRUE(co_await open_session(a.node(), *link, wire::Intent::connect));
    test::RawPeer idle(io);
    quic::Connection waiting = co_await idle.dial(b);

    co_await shutdown(b.node());
    for (quic::Connection* c : {&*link, &waiting}) {
      const quic::CloseInfo close = co_await test::closed_within(*c);
      EXPECT_EQ(close.kind, quic::CloseKind::peer_application);
      EXPECT_EQ(close.code, 15u);
      EXPECT_EQ(close.reason, "shutting down");
      EXPECT_EQ(peer::connection_error(close).code, ErrorCode::connection_lost);
    }
    auto refused = co_await quic::test::within(idle.endpoint.dial(b.address()), 5000ms);
    CO_ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    co_await quic::test::shut(a.endpoint(), idle.endpoint);
  });
}

TEST(Shutdown, NothingRunningMeansNothingInterrupted) {
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    test::NetNode node(io);
    const records::QuitReport report = prepare_quit(node.node());
    EXPECT_FALSE(report.would_interrupt);
    EXPECT_TRUE(report.active_transfers.empty());
    EXPECT_TRUE(report.queue_persisted);
    co_await quic::test::shut(node.endpoint());
  });
}

}  // namespace
}  // namespace marn::net
