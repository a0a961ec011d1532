/*
 * Plays whole punch negotiations between a real SignalService and a peer driven by hand over a
 * PairingService. The fixture connects the peer first, starts the device's meeting on the same
 * io_context, and then lets the test post and read sealed notes step by step. The two device ids
 * decide the roles: the smaller one answers and the larger one offers. Each test ends by driving
 * the meeting to its result. A scripted service covers the messages that a hand-driven peer cannot
 * send.
 */
#include "daemon/rendezvous/punch.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/rendezvous/client.h"
#include "tests/rendezvous/io_run.h"
#include "tests/rendezvous/test_identity.h"
#include "tests/support/pairing_service.h"

namespace marn::rendezvous {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using marn::test::PairingService;
using test::id_of;
using test::keep_result;
using test::run_io;

// The other device played by hand: its own connection and its side of the link.
class HandPeer {
public:
  HandPeer(Conn conn, PairLink link) : conn_(std::move(conn)), link_(std::move(link)) {}

  // Returns once the service has confirmed the subscription, so a note posted after this finds the
  // inbox watched.
  static awaitable<HandPeer> join(std::string url, async::Clock& clock, PairLink link) {
    const TrustAnchors none;
    auto conn = co_await Conn::connect(std::move(url), std::chrono::seconds(10), clock, none);
    EXPECT_TRUE(conn);
    client::Subscribe subscribe;
    subscribe.mailboxes.push_back(link.inbox());
    const ClientMsg message{std::move(subscribe)};
    EXPECT_TRUE(co_await conn->send(message));
    auto answer = co_await conn->recv();
    EXPECT_TRUE(answer && answer->get<server::Subscribed>());
    co_return HandPeer(std::move(*conn), std::move(link));
  }
  // The note time goes up by one with each post, starting at 1, and does not follow a clock.
  awaitable<void> post(PunchMsg body) {
    auto note = link_.seal_value(body, ++ts_);
    EXPECT_TRUE(note);
    const ClientMsg message{client::Post{link_.outbox(), std::move(*note)}};
    EXPECT_TRUE(co_await conn_.send(message));
  }
  // Skips messages that are not notes. A note that does not open records a failure and the wait
  // goes on. A lost connection records a failure too and returns an empty Ack, because the
  // coroutine has to return something.
  awaitable<PunchMsg> next() {
    while (true) {
      auto received = co_await conn_.recv();
      EXPECT_TRUE(received);
      if (!received) co_return punch_msg::Ack{};
      const auto* note = received->get<server::Note>();
      if (!note) continue;
      auto opened = link_.open_value(note->data);
      EXPECT_TRUE(opened);
      if (opened) co_return *opened;
    }
  }
  std::uint64_t newest_ts() const { return link_.newest_ts(); }

private:
  Conn conn_;
  PairLink link_;
  std::uint64_t ts_ = 0;
};

std::vector<mailbox::Candidate> candidates(std::size_t n, std::uint8_t tag) {
  std::vector<mailbox::Candidate> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({CandidateKind::forwarded_v4, AddrPort::v4({203, 0, 113, tag}, static_cast<std::uint16_t>(1000 + i))});
  return out;
}

// Members are built in the order they are declared, so clock_ and io_ must stay above signal_,
// which is made from them. peer_ comes last and is therefore destroyed first, while io_ still
// exists.
class PunchTest : public ::testing::Test {
protected:
  // Joins the service as the peer, then starts this device's meeting in the background. The
  // test service keeps no notes for a mailbox nobody watches, so the peer subscribes first
  // and sees the first offer.
  void start(const DeviceId& own, const DeviceId& peer) {
    own_ = own;
    peer_id_ = peer;
    // The link is derived with peer before own, as seen from the other device.
    peer_.emplace(run_io(io_, HandPeer::join(service_.url(), clock_, PairLink::derive(secret_.span(), peer, own))));
    // Spawning only queues the meeting. It moves on while post, next or finish run io_, so a test
    // controls how far it gets.
    done_ = asio::co_spawn(io_,
                           keep_result(signal_.rendezvous({service_.url(), mine_, std::chrono::seconds(60), own, peer,
                                                            secret_}),
                                       result_),
                           asio::use_future);
  }
  // Runs io_ until the meeting is over, then moves the result out, so call it once per start.
  Result<RendezvousResult> finish() {
    test::run_steps(io_, done_, {});
    return std::move(*result_);
  }
  void post(PunchMsg m) { run_io(io_, peer_->post(std::move(m))); }
  PunchMsg next() { return run_io(io_, peer_->next()); }

  asio::io_context io_;
  async::ManualClock clock_;
  PairingService service_;
  SignalService signal_{clock_, io_.get_executor()};
  Secret<32> secret_;
  const std::vector<ServiceCandidate> mine_ = {{AddrPort::v4({192, 168, 1, 2}, 4000), false}};
  DeviceId own_;
  DeviceId peer_id_;
  std::optional<Result<RendezvousResult>> result_;
  std::future<void> done_;
  std::optional<HandPeer> peer_;
};

TEST_F(PunchTest, AnsweringSideAnswersThreeOffersAndEndsOnTheAck) {
  clock_.set_wall(async::WallTime(std::chrono::seconds(-100)));  // before 1970
  start(id_of(1, 1), id_of(1, 2));                                 // smaller id: this side answers
  auto first = next();
  ASSERT_TRUE(std::holds_alternative<punch_msg::Offer>(first));
  // The clock stands before 1970, which counts as 0, and the first note is stamped one above that.
  EXPECT_EQ(peer_->newest_ts(), 1u) << "the first note time before 1970";
  const std::uint64_t attempt = std::get<punch_msg::Offer>(first).attempt;

  post(punch_msg::Ack{attempt});  // before any answer: ignored
  post(punch_msg::Offer{77, candidates(9, 9)});  // too many candidates: ignored
  // The clock stands still, yet the note times go 2, 3, 4, because each note must be later than
  // the one before. The answer names the peer's attempt, 77, and offers this side's own attempt as
  // the number to acknowledge.
  for (std::uint8_t round = 1; round <= 3; ++round) {
    post(punch_msg::Offer{77, candidates(8, round)});
    auto answer = next();
    ASSERT_TRUE(std::holds_alternative<punch_msg::Answer>(answer)) << int(round);
    const auto& a = std::get<punch_msg::Answer>(answer);
    EXPECT_EQ(a.attempt, 77u);
    EXPECT_EQ(a.reply, attempt);
    EXPECT_EQ(a.start_in_ms, 300u);
    EXPECT_EQ(peer_->newest_ts(), 1u + round) << "each note one later";
  }
  post(punch_msg::Offer{77, candidates(1, 4)});  // a fourth: ignored, the pending result stays
  post(punch_msg::Ack{attempt + 1});              // another attempt: ignored
  // The Ack has to carry the number from the answer's reply field, which is why attempt + 1 above
  // does not end the meeting.
  post(punch_msg::Ack{attempt});
  auto result = finish();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->answering);
  EXPECT_EQ(result->start_delay, std::chrono::milliseconds(300));
  ASSERT_EQ(result->candidates.size(), 8u);
  // The tag 3 in the address shows that the candidates come from the third offer, the last one
  // answered, and not from the ignored fourth.
  EXPECT_EQ(result->candidates[0].addr, AddrPort::v4({203, 0, 113, 3}, 1000));
}

TEST_F(PunchTest, OfferingSideRepostsTwiceAndAcksAnAcceptableAnswer) {
  start(id_of(1, 2), id_of(1, 1));  // larger id: this side offers
  auto first = next();
  ASSERT_TRUE(std::holds_alternative<punch_msg::Offer>(first));
  const auto own_offer = std::get<punch_msg::Offer>(first);
  EXPECT_EQ(own_offer.candidates.size(), 1u);
  EXPECT_EQ(own_offer.candidates[0].kind, CandidateKind::lan);
  // Each of the first two offers from the peer brings the same offer again, with the same attempt
  // number, so an answer to any copy fits.
  for (int i = 0; i < 2; ++i) {
    post(punch_msg::Offer{5, {}});
    auto again = next();
    ASSERT_TRUE(std::holds_alternative<punch_msg::Offer>(again));
    EXPECT_EQ(std::get<punch_msg::Offer>(again), own_offer);
  }
  post(punch_msg::Offer{5, {}});  // the third offer seen: no more re-posts
  // Three answers that must be passed over: a start delay over 5000 ms, a wrong attempt number,
  // and nine candidates where eight is the limit. The valid answer below sits exactly on the delay
  // limit and has two candidates, so the result shows which answer was taken.
  post(punch_msg::Answer{own_offer.attempt, 99, candidates(2, 1), 5001});
  post(punch_msg::Answer{own_offer.attempt + 1, 99, candidates(2, 1), 300});
  post(punch_msg::Answer{own_offer.attempt, 99, candidates(9, 1), 300});
  post(punch_msg::Ack{own_offer.attempt});  // acks mean nothing to the offering side
  post(punch_msg::Answer{own_offer.attempt, 99, candidates(2, 7), 5000});
  auto ack = next();
  ASSERT_TRUE(std::holds_alternative<punch_msg::Ack>(ack)) << "nothing but the ack after the third offer";
  // The Ack returns 99, the reply number of the accepted answer, and not the attempt of either
  // offer.
  EXPECT_EQ(std::get<punch_msg::Ack>(ack).attempt, 99u);
  auto result = finish();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->answering);
  EXPECT_EQ(result->start_delay, std::chrono::milliseconds(5000));
  EXPECT_EQ(result->candidates.size(), 2u);
}

TEST(PunchScripted, ClosedEndsTheMeetingAndRateLimitsAreIgnored) {
  // After the offer the script sends a rate limit error, a relay and a second welcome. None of
  // them may end the meeting, so the error checked below must come from the closed message.
  PairingService service({.script = [](marn::test::ServicePeer& peer) -> awaitable<void> {
    co_await peer.send_text(R"({"t":"welcome","v":1,"hole_punching":true})");
    co_await peer.read_text();  // subscribe
    co_await peer.send_text(R"({"t":"subscribed","count":1})");
    co_await peer.read_text();  // the offer
    co_await peer.send_text(R"({"t":"error","code":"rate_limited"})");
    co_await peer.send_text(R"({"t":"relay","data":""})");
    co_await peer.send_text(R"({"t":"welcome","v":1,"hole_punching":true})");
    co_await peer.send_text(R"({"t":"closed","reason":"limit"})");
    co_await peer.read_text();
  }});
  asio::io_context io;
  async::ManualClock clock;
  SignalService signal(clock, io.get_executor());
  Secret<32> secret;
  auto result =
      run_io(io, signal.rendezvous({service.url(), {}, std::chrono::seconds(60), id_of(1), id_of(2), secret}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the signaling server is restarting");
}

TEST(PunchClock, NoteTimesRiseEvenWithinOneMillisecond) {
  async::ManualClock clock;
  EXPECT_EQ(punch::now_unix_ms(clock), 1'700'000'000'000u);
  // A time before 1970 is held at 0. Converted straight to unsigned, -5 would become a number
  // close to 2^64.
  clock.set_wall(async::WallTime(std::chrono::milliseconds(-5)));
  EXPECT_EQ(punch::now_unix_ms(clock), 0u);
}

}  // namespace
}  // namespace marn::rendezvous
