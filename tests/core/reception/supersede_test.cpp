// Stopping the attempt a newer one replaces, on a manual clock; and what the peer of a
// cancelled or superseded attempt sees on a real loopback QUIC connection.
#include "daemon/core/ops/transfers.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/reception/supersede.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/async/run_on.h"
#include "daemon/core/node/core.h"
#include "daemon/core/transfer/transfer_list.h"
#include "tests/async/io_threads.h"
#include "tests/core/transfer/list_fixture.h"
#include "tests/quic/quic_fixture.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace transfer::test_support;
using records::Direction;
using records::TransferState;

// Runs release_earlier_attempt on the io_ thread while the test thread moves the manual clock, so
// three seconds of waiting pass at once. The two threads meet in tick, which keeps the clock from
// moving before the release is ready for it.
class Supersede : public ListFixture {
protected:
  // Starts the release and returns its future without waiting, because the test thread has to stay
  // free to advance the clock. Calling get() before enough ticks would block while the earlier
  // attempt is still running.
  std::future<bool> release(unsigned n, std::uint8_t from = 1) {
    return asio::co_spawn(io_.io(),
                          reception::reception(node()).release_earlier_attempt(transfer::test_support::transfer_id(n),
                                                                               transfer::test_support::device_no(from)),
                          asio::use_future);
  }
  // Waits until the release sleeps (or has ended), then lets 20 ms pass.
  void tick(std::future<bool>& pending) {
    // Advancing before the release sleeps would start its sleep from the later time, and the
    // elapsed times checked below would no longer fit. The second condition covers a release that
    // has already ended and will not sleep again.
    ASSERT_TRUE(async::test::eventually(
        [&] { return clock_->sleepers() == 1 || pending.wait_for(0s) == std::future_status::ready; }));
    clock_->advance(reception::kSupersedeInterval);
  }

  // The node's loop.
  async::test::IoThreads io_{1};
};

// The listed attempt belongs to device 1, and the cases miss one condition at a time: wrong
// direction, another device asking, paused, failed. The release then answers true and leaves the
// stop signal alone.
TEST_F(Supersede, OnlyARunningIncomingAttemptOfTheSameDeviceIsStopped) {
  struct Case {
    Direction direction;
    TransferState state;
    std::uint8_t asking;
  };
  for (Case c :
       {Case{Direction::send, TransferState::transferring, 1}, Case{Direction::receive, TransferState::transferring, 2},
        Case{Direction::receive, TransferState::paused, 1}, Case{Direction::receive, TransferState::failed, 1}}) {
    // The cases reuse transfer id 1, so the previous case's entry has to go first.
    transfer::transfer_list(node()).clear();
    transfer::CtlPtr other = transfer::TransferCtl::make(transfer::test_support::record(transfer::test_support::transfer_id(1), transfer::test_support::device_no(1), c.direction, c.state), clock_->now());
    transfer::transfer_list(node()).add({&other, 1});
    // Nothing advances the clock in this test, so the call has to finish without sleeping.
    EXPECT_TRUE(io_.run(reception::reception(node()).release_earlier_attempt(
        transfer::test_support::transfer_id(1), transfer::test_support::device_no(c.asking))));
    EXPECT_FALSE(other->stop.raised());
  }
  // An id that is not in the list counts as released too.
  EXPECT_TRUE(io_.run(reception::reception(node()).release_earlier_attempt(transfer::test_support::transfer_id(9),
                                                                           transfer::test_support::device_no(1))));
}

TEST_F(Supersede, AnAttemptThatEndsSoonReleasesAtTheNextCheck) {
  transfer::CtlPtr earlier = offer(1);
  set_state(earlier, TransferState::transferring);
  const async::MonoTime start = clock_->now();
  auto released = release(1);
  // Once the release sleeps it has already raised the stop signal, so the two checks below need no
  // wait of their own.
  ASSERT_TRUE(async::test::eventually([&] { return clock_->sleepers() == 1; }));
  EXPECT_TRUE(earlier->stop.raised());
  EXPECT_EQ(earlier->stop_reason.load(), transfer::StopReason::superseded);
  // The attempt's own task ends it, on the node's loop.
  async::run_on(io_.executor(), [&] {
    transfer::transfer_list(node()).finish_transfer(earlier, {}, MarnError::make(ErrorCode::connection_lost, "closed"));
  });
  tick(released);
  EXPECT_TRUE(released.get());
  // One interval exactly: the release slept once and saw at its next check that the attempt had
  // ended.
  EXPECT_EQ(clock_->now() - start, reception::kSupersedeInterval);
}

TEST_F(Supersede, AnAttemptThatStaysRunningIsGivenThreeSeconds) {
  transfer::CtlPtr stuck = offer(1);
  set_state(stuck, TransferState::needs_attention);
  const async::MonoTime start = clock_->now();
  auto released = release(1);
  // Stops one check short of the limit. With 20 ms between checks, 149 ticks reach 2.98 s with the
  // release still pending, and tick 150 brings it to 3 s and the answer false.
  for (int i = 0; i < reception::kSupersedeChecks - 1; ++i) tick(released);
  EXPECT_EQ(released.wait_for(0s), std::future_status::timeout);
  tick(released);
  EXPECT_FALSE(released.get());
  EXPECT_EQ(clock_->now() - start, 3s);
  EXPECT_TRUE(stuck->stop.raised());
}

// What the task running an attempt does when it is told to stop.
asio::awaitable<void> end_when_stopped(node::Node node, transfer::CtlPtr ctl, quic::Connection conn) {
  co_await ctl->stop.wait_raised();
  // This error is not the one the record keeps when the attempt was superseded: the test below
  // finds connection_lost there.
  transfer::transfer_list(node).finish_transfer(ctl, std::move(conn), MarnError::make(ErrorCode::io, "stopped"));
}

// The sending peer's view: which code and reason close its connection.
struct PeerView {
  std::uint64_t code = 0;
  std::string reason;
};

// A node on the system clock receives over a loopback connection; `act` stops the attempt.
PeerView closed_by(const std::function<asio::awaitable<void>(node::Node, transfer::CtlPtr, quic::Connection)>& act) {
  test::NodeFixture fx;
  PeerView seen;
  const auto server_id = quic::test::make_identity();
  const auto client_id = quic::test::make_identity();
  quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto server = quic::test::make_endpoint(io, server_id.credentials, quic::test::fast_config());
    auto client = quic::test::make_endpoint(io, client_id.credentials, quic::test::fast_config());
    auto pair = co_await quic::test::connect(client, server);
    CO_ASSERT_TRUE(pair.ok());
    // The list gets the server end of the connection, so ending the attempt can close it with a
    // code the client end reads.
    auto registered = transfer::transfer_list(fx.node()).register_incoming(
        transfer::test_support::record(transfer::test_support::transfer_id(1), transfer::test_support::device_no(1)),
        pair.value().server);
    CO_ASSERT_TRUE(registered.ok());
    const transfer::CtlPtr ctl = registered.value().ctl;
    transfer::test_support::set_state_of(ctl, TransferState::transferring);
    co_await act(fx.node(), ctl, pair.value().server);
    // Suspends until the close reaches the client end, so code and reason are what came over the
    // wire.
    const quic::CloseInfo info = co_await pair.value().client.closed();
    seen = {info.code, info.reason};
    (void)ctl->take_conn();  // no connection may outlive its endpoint
    co_await quic::test::shut(client, server);
  });
  return seen;
}

TEST(TransferConnection, ThePeerLearnsWhyItsAttemptStopped) {
  const PeerView cancelled = closed_by([](node::Node node, transfer::CtlPtr, quic::Connection) -> asio::awaitable<void> {
    EXPECT_TRUE(ops::cancel_transfer(node, transfer::test_support::transfer_id(1)));
    co_return;
  });
  EXPECT_EQ(cancelled.code, 1u);
  EXPECT_EQ(cancelled.reason, "cancelled");

  const PeerView superseded =
      closed_by([](node::Node node, transfer::CtlPtr old, quic::Connection conn) -> asio::awaitable<void> {
        // The old attempt's task ends it once it sees the stop signal.
        asio::co_spawn(co_await asio::this_coro::executor, end_when_stopped(node, old, conn), asio::detached);
        // This node runs on the system clock, so the wait between checks is real time. Awaiting it
        // leaves the loop free for end_when_stopped, which has to finish the attempt before this
        // can return true.
        const bool released = co_await reception::reception(node).release_earlier_attempt(
            transfer::test_support::transfer_id(1), transfer::test_support::device_no(1));
        EXPECT_TRUE(released);
        const records::TransferInfo info = old->snapshot();
        EXPECT_EQ(info.state, TransferState::failed);
        EXPECT_EQ(info.error, MarnError::make(ErrorCode::connection_lost, "stopped before it was complete"));
      });
  EXPECT_EQ(superseded.code, 15u);
  EXPECT_EQ(superseded.reason, "superseded");
}

}  // namespace
}  // namespace marn::reception
