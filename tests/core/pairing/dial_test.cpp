// The pairing dial over real loopback QUIC with the dialing node's time on a manual clock:
// a scripted other side that falls silent after the session, and an address where nothing
// answers. Each ends in the failure report, once, also when the user cancels, and the silent
// side reads the reason in the close code.
#include "daemon/core/pairing/pairing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/sessions.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/wire/session.h"
#include "tests/core/net/net_fixture.h"

namespace marn::pairing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::test::NetNode;
using quic::test::within;

AddrPort addr_of(const quic::SocketAddress& address) {
  return AddrPort::from_sockaddr(address.data(), address.len).value_or(AddrPort{});
}

// The dial's end as its node reported it: "failed" first, then pairing_finished.
struct Reported {
  std::vector<records::PairingState> states;
  std::optional<records::PairingFinished> finished;
};

asio::awaitable<Reported> reported_within(NetNode& node, std::chrono::milliseconds limit = 5000ms) {
  Reported out;
  for (auto waited = 0ms; waited < limit && !out.finished; waited += 1ms) {
    for (auto& e : node.take_events()) {
      if (const auto* u = std::get_if<records::PairingUpdate>(&e.payload)) out.states.push_back(u->state);
      if (const auto* f = std::get_if<records::PairingFinished>(&e.payload)) out.finished = *f;
    }
    if (!out.finished) co_await quic::test::sleep_for(1ms);
  }
  EXPECT_TRUE(out.finished) << "no pairing_finished";
  co_return out;
}

void expect_failed(const Reported& got, ErrorCode code, const std::string& message) {
  using S = records::PairingState;
  EXPECT_EQ(got.states, (std::vector<S>{S::connecting, S::failed}));
  ASSERT_TRUE(got.finished && got.finished->error);
  EXPECT_FALSE(got.finished->ok);
  EXPECT_EQ(got.finished->error->code, code);
  EXPECT_EQ(got.finished->error->message, message);
}

bool no_running_dials(const NetNode& node) {
  return pairing::pairings(node.node()).glance().tasks == 0;
}

// The dial's task while it runs, so that a test can wait for its very end.
async::TaskHandle dial_task(const NetNode& node, const std::string& pairing_id) {
  return pairing::pairings(node.node()).task(pairing_id);
}

// The other side of a dial: answers the session, reads the pairing request and says nothing
// more. Gives its connection.
asio::awaitable<std::optional<quic::Connection>> silent_pairer(NetNode& silent) {
  auto accepted = co_await within(silent.endpoint().accept(), 5000ms);
  EXPECT_TRUE(accepted && *accepted);
  if (!accepted || !*accepted) co_return std::nullopt;
  quic::Connection connection = **accepted;
  auto stream = co_await connection.accept_bidi();
  EXPECT_TRUE(stream);
  if (!stream) co_return std::nullopt;
  auto hello = co_await peer::read_msg(*stream);
  EXPECT_TRUE(hello && hello->is<wire::msg::Hello>());
  EXPECT_TRUE(co_await peer::write_msg(*stream, wire::make_hello_ack("Silent", wire::local_capabilities())));
  auto request = co_await peer::read_msg(*stream);
  EXPECT_TRUE(request && request->is<wire::msg::PairRequest>());
  co_return connection;
}

TEST(PairDial, ASilentPairerFailsItAfterTenSecondsWithCloseCode11) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode dialer(io, clock, false);
    NetNode silent(io, nullptr, false);
    pairing::pairing(dialer.node()).spawn_pair_dial({addr_of(silent.address())}, std::nullopt, EntryPath::lan);
    auto pairer = co_await silent_pairer(silent);
    CO_ASSERT_TRUE(pairer);
    quic::Connection connection = *pairer;

    co_await net::test::until_sleepers(*clock, 1);
    clock->advance(9999ms);
    EXPECT_FALSE(co_await within(connection.closed(), 50ms)) << "closed before ten seconds";
    clock->advance(1ms);
    // The stream's end may wait its 3 s for the silent side.
    auto close = co_await within(connection.closed(), 1000ms);
    if (!close) {
      clock->advance(3s);
      close = co_await net::test::closed_within(connection);
    }
    CO_ASSERT_TRUE(close);
    EXPECT_EQ(close->code, 11u);
    EXPECT_EQ(close->reason, "");
    expect_failed(co_await reported_within(dialer), ErrorCode::timeout, "the other device did not answer");
    EXPECT_TRUE(no_running_dials(dialer));
    co_await quic::test::shut(dialer.endpoint(), silent.endpoint());
  });
}

TEST(PairDial, AnAddressThatNeverAnswersFailsItAfterEightSeconds) {
  quic::test::run([](asio::io_context& io) -> asio::awaitable<void> {
    auto clock = std::make_shared<async::ManualClock>();
    NetNode dialer(io, clock, false);
    // A socket that nobody reads.
    auto fd = quic::bind_udp(quic::test::loopback());
    CO_ASSERT_TRUE(fd);
    quic::SocketAddress hole;
    hole.len = sizeof hole.storage;
    CO_ASSERT_TRUE(::getsockname(*fd, hole.data(), &hole.len) == 0);
    const AddrPort address = addr_of(hole);
    pairing::pairing(dialer.node()).spawn_pair_dial({address}, std::nullopt, EntryPath::lan);

    co_await net::test::until_sleepers(*clock, 1);
    clock->advance(7999ms);
    co_await quic::test::sleep_for(20ms);
    EXPECT_TRUE(dialer.take_events().size() == 1) << "only \"connecting\" before eight seconds";
    clock->advance(1ms);
    Reported got = co_await reported_within(dialer);
    got.states.insert(got.states.begin(), records::PairingState::connecting);
    expect_failed(got, ErrorCode::unreachable, address.to_string() + " did not answer");
    EXPECT_TRUE(no_running_dials(dialer));
    ::close(*fd);
    co_await quic::test::shut(dialer.endpoint());
  });
}

// A cancel before the final steps ends the pairing once, whether the dial still waits for an
// address that never answers or the other side has fallen silent in the opening. In the
// second case the connection closes at once, with the cancel's code, though no deadline
// passed.
TEST(PairDial, ACancelBeforeTheFinalStepsEndsItOnce) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "in the opening" : "dialing");
    quic::test::run([answered](asio::io_context& io) -> asio::awaitable<void> {
      auto clock = std::make_shared<async::ManualClock>();
      NetNode dialer(io, clock, false);
      NetNode silent(io, nullptr, false);
      net::test::SilentAddress hole;
      const std::string id =
          pairing::pairing(dialer.node())
              .spawn_pair_dial({answered ? addr_of(silent.address()) : hole.address()}, std::nullopt, EntryPath::lan);
      std::optional<quic::Connection> pairer;
      if (answered) {
        pairer = co_await silent_pairer(silent);
        CO_ASSERT_TRUE(pairer);
      }
      // The dial waits on its deadline: for the address, or for the answer to its request.
      CO_ASSERT_TRUE(co_await net::test::until_sleepers(*clock, 1));
      const async::TaskHandle task = dial_task(dialer, id);
      CO_ASSERT_TRUE(task.valid());
      CO_ASSERT_TRUE(pairing::pairing(dialer.node()).cancel_pairing(id));
      EXPECT_TRUE(co_await within(task.join(), 5000ms)) << "the dial kept running";

      std::vector<records::PairingState> states;
      std::vector<records::PairingFinished> finished;
      for (auto& e : dialer.take_events()) {
        if (const auto* u = std::get_if<records::PairingUpdate>(&e.payload)) states.push_back(u->state);
        if (const auto* f = std::get_if<records::PairingFinished>(&e.payload)) finished.push_back(*f);
      }
      using S = records::PairingState;
      EXPECT_EQ(states, (std::vector<S>{S::connecting, S::failed}));
      EXPECT_EQ(finished.size(), 1u);
      CO_ASSERT_TRUE(!finished.empty());
      CO_ASSERT_TRUE(finished[0].error);
      EXPECT_EQ(finished[0].error->code, ErrorCode::cancelled);
      EXPECT_EQ(finished[0].error->message, "the pairing was cancelled on this device");
      EXPECT_TRUE(no_running_dials(dialer));
      if (answered) {
        const quic::CloseInfo close = co_await net::test::closed_within(*pairer);
        EXPECT_EQ(close.kind, quic::CloseKind::peer_application);
        EXPECT_EQ(close.code, 1u);
      }
      co_await quic::test::shut(dialer.endpoint(), silent.endpoint());
    });
  }
}

}  // namespace
}  // namespace marn::pairing
