/*
 * Pairs two clients with each other through a local pairing service and checks what each side ends
 * up with, in success and in failure. Creating a code yields a pending pairing; its displayed code
 * goes to the joiner while the inviter waits on the pending object, and the two coroutines have to
 * run side by side on one io context. A finished pairing hands each side a sender and a receiver,
 * with pumps moving the sealed messages behind them. The fixture tests run on a manual clock, so
 * limits of minutes pass without real waiting, while one test uses the system clock to watch
 * connections close. Further tests cover the rendezvous of devices that already share a secret and
 * the sorting of candidate addresses into kinds.
 */
#include "daemon/rendezvous/client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/rendezvous/io_run.h"
#include "tests/rendezvous/test_identity.h"
#include "tests/support/pairing_service.h"

namespace marn::rendezvous {
namespace {

using test::id_of;
namespace asio = boost::asio;
using asio::awaitable;
using marn::test::PairingService;
using marn::test::PairingServiceOptions;
using test::run_both;
using test::run_io;
using test::TestIdentity;

// A test body's locals, such as the service and the pairings, are destroyed before this fixture,
// so its destructor is the last chance to run handlers they left behind in io_.
class ClientTest : public ::testing::Test {
protected:
  // The pumps of the pairings a test dropped end once their connections are gone; run them
  // to their ends, so that none is left suspended in a queue when the io context goes.
  ~ClientTest() override {
    // An io context that ran out of work stays stopped, and run_for would return at once without
    // running anything; restart clears that state.
    io_.restart();
    io_.run_for(std::chrono::seconds(10));  // returns as soon as nothing is left to run
  }

  ServiceContext context_of(const PairingService& service, std::shared_ptr<TestIdentity> identity,
                            std::string name) const {
    return {service.url(), {std::move(name), "linux", {AddrPort::v4({192, 0, 2, 1}, 4000)}}, std::move(identity)};
  }
  // Advances the clock by `step` whenever a step of the run found nothing to do.
  std::function<void()> advancing(std::chrono::milliseconds step) {
    // The guard keeps time still while nobody sleeps on the clock, so idle moments spent waiting
    // for network traffic do not use up a time limit. The callback holds `this` and is usable only
    // while the fixture lives.
    return [this, step] {
      if (clock_.sleepers() > 0) clock_.advance(step);
    };
  }
  // Create, then wait and join side by side.
  std::pair<Result<JoinedPairing>, Result<JoinedPairing>> pair(PairingService& service, const std::string& typed_code = {}) {
    auto pending = run_io(io_, service_.create_code(service.url()));
    EXPECT_TRUE(pending);
    // An empty typed_code means the joiner types exactly what the inviter was shown. The text is
    // copied out first because the next statement gives up the pending pairing to wait().
    const std::string code = typed_code.empty() ? pending->invitation().display : typed_code;
    return run_both(io_, std::move(*pending).wait(context_of(service, inviter_, "Study")),
                    service_.join_code(code, context_of(service, joiner_, "Laptop")));
  }

  asio::io_context io_;
  async::ManualClock clock_;
  // Members are initialized in the order of declaration, so io_ and clock_ must stay above this
  // one, which is built from both.
  SignalService service_{clock_, io_.get_executor()};
  std::shared_ptr<TestIdentity> inviter_ = std::make_shared<TestIdentity>();
  std::shared_ptr<TestIdentity> joiner_ = std::make_shared<TestIdentity>();
};

TEST_F(ClientTest, CodePairingThroughTheService) {
  PairingService service;
  auto [inviter, joiner] = pair(service);
  ASSERT_TRUE(inviter) << inviter.error().message;
  ASSERT_TRUE(joiner) << joiner.error().message;
  // Equal transcripts and equal secrets show that both ends finished the same handshake; the ids
  // and names below must come out crossed, each side holding the other's.
  EXPECT_EQ(inviter->final_transcript, joiner->final_transcript);
  EXPECT_EQ(inviter->signaling_secret.bytes, joiner->signaling_secret.bytes);
  EXPECT_EQ(inviter->peer, joiner_->device_id());
  EXPECT_EQ(joiner->peer, inviter_->device_id());
  EXPECT_EQ(inviter->name, "Laptop");
  EXPECT_EQ(joiner->name, "Study");
  EXPECT_EQ(inviter->role, PairingRole::inviter);
  EXPECT_EQ(joiner->role, PairingRole::joiner);

  // The final messages travel sealed both ways through the pumps.
  auto [sent, received] = run_both(io_, inviter->sender->send(final_msg::Decision{true}), joiner->receiver->recv());
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(received) << received.error().message;
  EXPECT_EQ(*received, FinalMsg(final_msg::Decision{true}));
  auto [sent_back, received_back] =
      run_both(io_, joiner->sender->send(final_msg::Confirm{true}), inviter->receiver->recv());
  ASSERT_TRUE(sent_back);
  ASSERT_TRUE(received_back);
  EXPECT_EQ(*received_back, FinalMsg(final_msg::Confirm{true}));

  // Dropping a sender closes its connection with a close frame; the other side hears it.
  inviter->sender.reset();
  auto gone = run_io(io_, joiner->receiver->recv());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "the other device went away");
  // Exactly one, as only the inviter's sender has been dropped by now; the joiner still holds both
  // of its halves.
  EXPECT_EQ(service.close_frames(), 1u);
}

TEST_F(ClientTest, WrongCodeOnBothSides) {
  PairingService service;
  auto pending = run_io(io_, service_.create_code(service.url()));
  ASSERT_TRUE(pending);
  // The display has the shape 123456-ABC-DEF-GHX: six slot digits, eight symbols in groups, then
  // the check symbol at index 17. The offsets 7, 11 and 15 below skip the dashes and collect
  // ABCDEFGH.
  const std::string right = pending->invitation().display;
  // The same slot, other symbols, a valid check symbol.
  std::string symbols = right.substr(7, 3) + right.substr(11, 3) + right.substr(15, 2);
  // Choosing between two letters guarantees a change: an A becomes B, and whatever else stood
  // there becomes A.
  symbols[0] = symbols[0] == 'A' ? 'B' : 'A';
  const std::uint32_t slot = static_cast<std::uint32_t>(std::stoul(right.substr(0, 6)));
  // The check symbol is computed anew over the changed symbols, so the code passes as well formed
  // and the mistake only shows in the handshake with the inviter. The code is put together without
  // dashes, which join_code accepts too.
  const std::string wrong = right.substr(0, 6) + symbols + code::check_char(slot, symbols);
  auto [inviter, joiner] = run_both(io_, std::move(*pending).wait(context_of(service, inviter_, "Study")),
                                    service_.join_code(wrong, context_of(service, joiner_, "Laptop")));
  ASSERT_FALSE(inviter);
  ASSERT_FALSE(joiner);
  EXPECT_EQ(joiner.error().message, "wrong pairing code, or the messages were tampered with");
  EXPECT_EQ(inviter.error().message, "wrong pairing code, or the messages were tampered with");
  EXPECT_EQ(inviter.error().code, ErrorCode::wrong_code);
}

TEST_F(ClientTest, CodeLifetime) {
  PairingService long_lived({.ttl_ms = 3'600'000});
  auto pending = run_io(io_, service_.create_code(long_lived.url()));
  ASSERT_TRUE(pending);
  // The service grants 3'600'000 ms, a full hour, yet the invitation lasts ten minutes: the client
  // does not take over a longer lifetime from the service.
  EXPECT_EQ(pending->invitation().ttl, std::chrono::minutes(10));
  EXPECT_EQ(pending->invitation().link.size(), 32u);

  // Nobody joins: the wait ends 15 seconds after the lifetime.
  const auto start = clock_.now();
  auto expired = run_io(io_, std::move(*pending).wait(context_of(long_lived, inviter_, "Study")),
                        advancing(std::chrono::seconds(5)));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "the pairing code expired");
  // Ten minutes are 600 seconds, and 15 more make 615. It is a lower bound because the clock moves
  // in steps of five seconds and may pass the limit.
  EXPECT_GE(clock_.now() - start, std::chrono::seconds(615));
}

TEST_F(ClientTest, LateJoiner) {
  PairingService service;
  // Joining 2 seconds after the ten minutes still pairs and joining 4 seconds after does not. The
  // cutoff for a joiner thus lies well before the 15 seconds at which an unanswered wait gives up.
  for (const auto& [late, pairs] : {std::pair(std::chrono::seconds(2), true), std::pair(std::chrono::seconds(4), false)}) {
    auto pending = run_io(io_, service_.create_code(service.url()));
    ASSERT_TRUE(pending);
    const std::string code = pending->invitation().display;
    // The clock jumps before either side starts, so the inviter begins its wait with the lifetime
    // already over and has to judge the joiner by when it arrives.
    clock_.advance(std::chrono::minutes(10) + late);
    auto [inviter, joiner] = run_both(io_, std::move(*pending).wait(context_of(service, inviter_, "Study")),
                                      service_.join_code(code, context_of(service, joiner_, "Laptop")));
    EXPECT_EQ(inviter.ok(), pairs) << late.count();
    if (!pairs) {
      EXPECT_EQ(inviter.error().message, "the pairing code expired");
      EXPECT_FALSE(joiner);  // the inviter left the slot
    }
  }
}

TEST_F(ClientTest, JoinFailures) {
  PairingService service;
  auto bad = run_io(io_, service_.join_code("123456-ABC-DEF-GHX", context_of(service, joiner_, "Laptop")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "this is not a valid pairing code");
  EXPECT_FALSE(service_.check_code("123456-ABC-DEF-GHX"));
  // No connection was made, so a malformed code is turned down locally, before the service hears
  // of it.
  EXPECT_EQ(service.connections(), 0u);

  // Slot 7 is padded to six digits, followed by eight symbols and their matching check symbol. The
  // code is therefore well formed, and the join fails only because nobody holds that slot.
  const std::string nobody = "000007ABCDEFGH" + std::string(1, code::check_char(7, "ABCDEFGH"));
  EXPECT_TRUE(service_.check_code(nobody));
  auto unavailable = run_io(io_, service_.join_code(nobody, context_of(service, joiner_, "Laptop")));
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "this pairing code is not valid any more");

  // This scripted service greets the client, reads its request and answers with "closed".
  PairingService closes({.script = [](marn::test::ServicePeer& peer) -> awaitable<void> {
    co_await peer.send_text(R"({"t":"welcome","v":1,"hole_punching":true})");
    co_await peer.read_text();
    co_await peer.send_text(R"({"t":"closed","reason":"expired"})");
    // Another read keeps the script waiting on the client instead of ending right after its
    // answer.
    co_await peer.read_text();
  }});
  auto closed = run_io(io_, service_.join_code(nobody, context_of(closes, joiner_, "Laptop")));
  ASSERT_FALSE(closed);
  // A "closed" in reply to the join counts as a breach of the protocol, and its reason "expired"
  // is not passed on as an expired code.
  EXPECT_EQ(closed.error().message, "protocol error: unexpected server message");
}

TEST_F(ClientTest, PeerStopsAnsweringMidHandshake) {
  PairingService service;
  auto pending = run_io(io_, service_.create_code(service.url()));
  ASSERT_TRUE(pending);
  const std::uint32_t slot = static_cast<std::uint32_t>(std::stoul(pending->invitation().display.substr(0, 6)));
  // A joiner that joins the slot and then says nothing.
  auto silent = run_io(io_, Conn::connect(service.url(), SignalService::kReplyTimeout, clock_, TrustAnchors()));
  ASSERT_TRUE(silent);
  ASSERT_TRUE(run_io(io_, silent->send(ClientMsg{client::Join{slot}})));
  // Sending the join and reading a reply come before the inviter's wait, so the slot is already
  // taken when the wait starts. The silent connection stays open until the test ends, which makes
  // the failure a matter of time and not of a peer that left.
  ASSERT_TRUE(run_io(io_, silent->recv()));
  auto waited = run_io(io_, std::move(*pending).wait(context_of(service, inviter_, "Study")),
                       advancing(std::chrono::seconds(1)));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "the other device did not answer in time");
}

TEST_F(ClientTest, ServiceEndsTheSlotAfterPairing) {
  PairingService service;
  auto [inviter, joiner] = pair(service);
  ASSERT_TRUE(inviter && joiner);
  service.close_slots("peer_left");
  // The two halves report the same event differently: the receiver says the other device left, the
  // sender that the connection broke. Receiving first also gives the joiner's pump a chance to
  // notice the end before the send is tried.
  auto received = run_io(io_, joiner->receiver->recv());
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().message, "the other device went away");
  auto sent = run_io(io_, joiner->sender->send(final_msg::Cancel{}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "the connection to the signaling server broke");
}

// A node that sends without reading while the peer keeps relaying: the incoming queue fills,
// and the pump must still send and close.
TEST_F(ClientTest, PumpServesSendsWhileIncomingIsFull) {
  PairingService service;
  auto [inviter, joiner] = pair(service);
  ASSERT_TRUE(inviter && joiner);
  // Twelve is more than the inviter's side takes in unread: 8 queued and 1 held by the pump leave
  // 3 further back on the way. Each send must still succeed for the joiner.
  for (int i = 0; i < 12; ++i) {
    auto sent = run_io(io_, joiner->sender->send(final_msg::Confirm{true}));
    ASSERT_TRUE(sent) << i;
  }
  // The inviter has read nothing: 8 wait in its queue and the pump holds one more.
  auto sent = run_io(io_, inviter->sender->send(final_msg::Decision{true}));
  ASSERT_TRUE(sent) << sent.error().message;
  auto received = run_io(io_, joiner->receiver->recv());
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, FinalMsg(final_msg::Decision{true}));
  inviter->sender.reset();
  // The coroutine only passes time so that the pump gets to run. Its captures live in the lambda
  // object, a temporary that lasts until the end of this statement, which is enough because run_io
  // finishes the coroutine before returning.
  run_io(io_, [&]() -> awaitable<void> {
    // The close travels although the inviter's incoming queue is still full.
    while (service.close_frames() == 0) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
      co_await t.async_wait(asio::use_awaitable);
    }
  }());
  EXPECT_EQ(service.close_frames(), 1u);
  // What was queued before the sender was dropped can still be read afterwards.
  auto first = run_io(io_, inviter->receiver->recv());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, FinalMsg(final_msg::Confirm{true}));
}

TEST_F(ClientTest, PairedDevicesMeetThroughMailboxes) {
  PairingService service;
  Secret<32> secret;
  secret.bytes[5] = 42;
  const DeviceId a = id_of(7, 1);
  const DeviceId b = id_of(7, 2);  // differs in the last byte only: a answers
  const std::vector<ServiceCandidate> a_has = {{AddrPort::v4({192, 168, 1, 4}, 4000), false},
                                               {AddrPort::v4({198, 51, 100, 7}, 4000), true}};
  const std::vector<ServiceCandidate> b_has = {{AddrPort::v4({203, 0, 113, 9}, 5000), false}};
  // The two requests mirror each other: own id first, then the peer's, with the same secret on
  // both sides.
  auto [ra, rb] = run_both(io_, service_.rendezvous({service.url(), a_has, std::chrono::seconds(30), a, b, secret}),
                           service_.rendezvous({service.url(), b_has, std::chrono::seconds(30), b, a, secret}));
  ASSERT_TRUE(ra) << ra.error().message;
  ASSERT_TRUE(rb) << rb.error().message;
  // Exactly one side may answer, so ids that agree up to their last byte must still lead to
  // opposite roles.
  EXPECT_TRUE(ra->answering);
  EXPECT_FALSE(rb->answering);
  // Each side receives the other's candidates in their original order and with their flags intact,
  // since the vectors are compared element by element.
  EXPECT_EQ(ra->candidates, b_has);
  EXPECT_EQ(rb->candidates, a_has);
  EXPECT_EQ(ra->start_delay, std::chrono::milliseconds(300));
  EXPECT_EQ(rb->start_delay, std::chrono::milliseconds(300));
}

TEST_F(ClientTest, RendezvousRefusalsAndAbsence) {
  PairingService service;
  Secret<32> secret;
  const DeviceId a = id_of(1, 0);
  const std::vector<ServiceCandidate> nine(9, {AddrPort::v4({10, 0, 0, 1}, 1), false});
  // The first request carries nine candidates, the second names the device as its own peer. The
  // empty list in the second is not what gets it refused, because the request for the absent peer
  // below has one as well and goes further.
  for (const auto& request : {RendezvousRequest{service.url(), nine, std::chrono::seconds(5), a, id_of(2, 0), secret},
                              RendezvousRequest{service.url(), {}, std::chrono::seconds(5), a, a, secret}}) {
    auto refused = run_io(io_, service_.rendezvous(request));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "protocol error: invalid rendezvous request");
  }
  // Both refusals happen before any connection is opened.
  EXPECT_EQ(service.connections(), 0u);
  auto absent = run_io(io_, service_.rendezvous({service.url(), {}, std::chrono::seconds(12), a, id_of(2, 0), secret}),
                       advancing(std::chrono::seconds(1)));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "the other device is not looking for a connection right now");
}

// Both computers drop both carriers at once, on the real clock so that the closing limits
// run: each pump closes while the other side's close frame and the service's "closed" come
// in, and every pump ends.
// A service that pings and never reads: the client's pongs fill the connection until its read
// sits in a pong write. The limit for "created" holds all the same.
TEST_F(ClientTest, AServiceThatPingsAndNeverReadsCannotHoldALimit) {
  PairingService service({.script = [](marn::test::ServicePeer& peer) -> awaitable<void> {
    co_await peer.send_text(R"({"t":"welcome","v":1,"hole_punching":false})");
    // 125 bytes is the largest payload a WebSocket control frame may carry, so the pongs fill the
    // connection as fast as possible. The loop ends once a ping reports failure.
    while (co_await peer.ping(std::string(125, 'p'))) {
    }
  }});
  const auto start = clock_.now();
  // Steps of 10 ms keep the overshoot small, so the bound of 11 seconds below measures the
  // client's limit and not the size of a step.
  auto pending = run_io(io_, service_.create_code(service.url()), advancing(std::chrono::milliseconds(10)));
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().code, ErrorCode::pairing_service_unavailable) << pending.error().message;
  EXPECT_LT(clock_.now() - start, std::chrono::seconds(11));
}

TEST(ClientOnRealClock, BothSidesDropTheirCarriersAtOnce) {
  PairingService service;
  async::SystemClock clock;
  asio::io_context io;
  const SignalService signal(clock, io.get_executor());
  // Each call makes a fresh identity, so the two sides of a round are different devices.
  const auto hello = [&](std::string name) {
    return ServiceContext{service.url(), {std::move(name), "linux", {}}, std::make_shared<TestIdentity>()};
  };
  constexpr std::size_t kRounds = 5;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    auto pending = run_io(io, signal.create_code(service.url()));
    ASSERT_TRUE(pending);
    const std::string code = pending->invitation().display;
    auto [inviter, joiner] =
        run_both(io, std::move(*pending).wait(hello("Study")), signal.join_code(code, hello("Laptop")));
    ASSERT_TRUE(inviter && joiner) << round;
    // The io context does not run between these four resets, so neither pump can learn of the
    // other side's departure before its own carriers are gone.
    inviter->sender.reset();
    inviter->receiver.reset();
    joiner->sender.reset();
    joiner->receiver.reset();
    // Both pumps end and nothing is left to run.
    io.restart();
    io.run_for(std::chrono::seconds(10));
    // The context counts as stopped only if it ran out of work; had a pump still been pending
    // after the 10 seconds, this would be false.
    EXPECT_TRUE(io.stopped()) << round;
  }
  // At least one close frame per round is required, not an exact number, because the two sides
  // close at the same time and both frames may arrive.
  EXPECT_GE(service.close_frames(), kRounds);
}

TEST(CandidateKinds, ByAddress) {
  const std::pair<ServiceCandidate, CandidateKind> cases[] = {
      {{AddrPort::v4({192, 168, 1, 2}, 1), false}, CandidateKind::lan},
      {{AddrPort::v4({172, 31, 0, 1}, 1), false}, CandidateKind::lan},
      {{AddrPort::v4({172, 32, 0, 1}, 1), false}, CandidateKind::forwarded_v4},
      {{AddrPort::v4({8, 8, 8, 8}, 1), false}, CandidateKind::forwarded_v4},
      {{AddrPort::v4({8, 8, 8, 8}, 1), true}, CandidateKind::reflexive},
      {{AddrPort::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1), false}, CandidateKind::lan},
      {{AddrPort::v6({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1), false}, CandidateKind::lan},
      {{AddrPort::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1), false}, CandidateKind::ipv6},
      {{AddrPort::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, 1), false}, CandidateKind::lan},
      {{AddrPort::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 8, 8, 8, 8}, 1), false}, CandidateKind::forwarded_v4},
  };
  for (const auto& [candidate, kind] : cases) {
    EXPECT_EQ(candidate_kind(candidate), kind) << candidate.addr.to_string();
  }
}

}  // namespace
}  // namespace marn::rendezvous
