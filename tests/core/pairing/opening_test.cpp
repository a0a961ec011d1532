// The commit-reveal opening of a pairing, both sides against each other and each against a
// scripted other side.
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "daemon/core/pairing/exchange.h"
#include "tests/async/io_threads.h"
#include "tests/core/pairing/carriers.h"
#include "tests/core/trust/samples.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;
using pairing::sas::Bytes32;

// Runs the opening in which the joiner commits to a nonce, the inviter answers with its own and
// the joiner then reveals. The sides run as coroutines on the io threads, either joined to each
// other or facing messages queued by the test. Their time limits are measured on the manual clock,
// so a ten-second wait ends without ten real seconds passing. Before moving the clock, a test must
// see the side parked on it, or the limit would be counted from the later time.
const DeviceId kOpeningJoiner = id_of(1);
const DeviceId kOpeningInviter = id_of(2);

class Opening : public testing::Test {
protected:
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> a) {
    return spawn_future(io_.executor(), std::move(a));
  }
  template <class T>
  static T outcome(std::future<T>& running) {
    // These are 20 real seconds, a guard against a hang. The function has to return a T, so a
    // fatal gtest assertion cannot be used here, and get() would block for as long as the side
    // hangs.
    if (running.wait_for(20s) != std::future_status::ready) std::abort();
    return running.get();
  }
  void wait_sleepers(std::size_t n) {
    ASSERT_TRUE(async::test::eventually([&] { return clock_.sleepers() == n; }));
  }
  // Lets a 10-second wait run out, checking that it did not end a second early. The side
  // waits once it has sent `sent` messages.
  template <class T>
  void run_out_the_wait(std::future<T>& running, MemMessages& script, std::size_t sent) {
    // The message count shows which wait the side has reached: 0 is the inviter's wait for the
    // request, 1 its wait for the reveal. The messages are only counted, not taken, so a test can
    // still read them afterwards.
    ASSERT_TRUE(async::test::eventually([&] { return script.inbound().size() == sent; }));
    wait_sleepers(1);
    clock_.advance(9s);
    // At 9 seconds the side must still be waiting, and the next second brings it to exactly 10.
    EXPECT_EQ(running.wait_for(20ms), std::future_status::timeout);
    clock_.advance(1s);
  }

  // Declared before the io threads so that it is destroyed after them, since the coroutines they
  // run use it.
  async::ManualClock clock_;
  async::test::IoThreads io_{2};
};

TEST_F(Opening, BothSidesEndWithTheSameNonces) {
  auto [joining, inviting] = joined_ends<MemMessages>();
  auto on_joiner =
      spawn(pairing::joiner_opening(*joining, clock_, kOpeningJoiner, kOpeningInviter, pairing::EntryPath::invitation));
  // Both sides are started before either result is awaited, because each needs the other's
  // messages to finish.
  auto on_inviter = spawn(pairing::inviter_opening(*inviting, clock_, kOpeningJoiner, kOpeningInviter));
  auto j = outcome(on_joiner);
  auto i = outcome(on_inviter);
  ASSERT_TRUE(j) << j.error().message;
  ASSERT_TRUE(i) << i.error().message;
  EXPECT_EQ(j->joiner, i->nonces.joiner);
  EXPECT_EQ(j->inviter, i->nonces.inviter);
  EXPECT_NE(j->joiner, j->inviter);
  // Only the joiner was told the entry path, so the inviter must have learned it from the request.
  EXPECT_EQ(i->entry, pairing::EntryPath::invitation);
}

TEST_F(Opening, TheInviterChecksEveryStepOfTheJoiner) {
  const Bytes32 nonce = random_bytes<32>();
  const wire::Msg request =
      wire::Msg::PairRequest{ids::hex(pairing::sas::commitment(nonce, kOpeningJoiner, kOpeningInviter)), {}};
  // The same nonce with the ids exchanged gives a well-formed commitment, so only the final
  // comparison can refuse it.
  const wire::Msg swapped =
      wire::Msg::PairRequest{ids::hex(pairing::sas::commitment(nonce, kOpeningInviter, kOpeningJoiner)), {}};
  const wire::Msg reveal = wire::Msg::PairReveal{ids::hex(nonce)};
  Bytes32 other = nonce;
  // One flipped bit keeps the nonce at 32 bytes, so it passes as well formed and fails only
  // against the commitment.
  other[31] ^= 1;
  struct Case {
    const char* name;
    std::vector<wire::Msg> script;
    int runs_out;  // >= 0: after sending this many messages, the inviter waits out its 10 seconds
    MarnError expected;
  };
  const MarnError stalled = MarnError::make(ErrorCode::timeout, "pairing stalled");
  const MarnError no_match = MarnError::protocol("the pairing commitment does not match");
  // The bad texts each break one thing: 64 times 'g' has the right length but is not hex, and
  // substr(2) drops two digits, leaving 62, which is 31 bytes.
  const Case cases[] = {
      {"nothing at all", {}, 0, stalled},
      {"a request and no reveal", {request}, 1, stalled},
      {"another kind first", {wire::Msg::Confirm{true}}, -1, MarnError::protocol("expected a pairing request")},
      {"a commitment that is not hex",
       {wire::Msg::PairRequest{std::string(64, 'g'), {}}},
       -1,
       MarnError::protocol("malformed commitment")},
      {"a second request for the reveal", {request, request}, -1, MarnError::protocol("expected the pairing reveal")},
      {"a nonce of 31 bytes",
       {request, wire::Msg::PairReveal{ids::hex(nonce).substr(2)}},
       -1,
       MarnError::protocol("malformed nonce")},
      {"a nonce that does not open the commitment", {request, wire::Msg::PairReveal{ids::hex(other)}}, -1, no_match},
      {"a commitment made for swapped ids", {swapped, reveal}, -1, no_match},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [script, inviting] = joined_ends<MemMessages>();
    // The whole script is queued before the inviter starts, so its messages are there whenever it
    // looks for them.
    for (const auto& msg : c.script) script->sent().send(msg);
    auto running = spawn(pairing::inviter_opening(*inviting, clock_, kOpeningJoiner, kOpeningInviter));
    if (c.runs_out >= 0) run_out_the_wait(running, *script, static_cast<std::size_t>(c.runs_out));
    auto got = outcome(running);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.expected);
  }
}

TEST_F(Opening, TheJoinerCommitsBeforeItSeesTheInvitersNonce) {
  struct Case {
    const char* name;
    std::optional<wire::Msg> answer;
    MarnError expected;
  };
  const MarnError closed =
      MarnError::make(ErrorCode::pairing_closed, "the other device is not accepting pairing right now");
  const Case cases[] = {
      {"no answer", std::nullopt, MarnError::make(ErrorCode::timeout, "the other device did not answer")},
      {"a refusal", wire::Msg::Error{closed.code, closed.message}, closed},
      {"another kind", wire::Msg::Decision{true}, MarnError::protocol("unexpected pairing message")},
      {"a nonce that is not hex", wire::Msg::PairResponse{std::string(64, 'X')},
       MarnError::protocol("malformed nonce")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [joining, script] = joined_ends<MemMessages>();
    if (c.answer) script->sent().send(*c.answer);
    auto running =
        spawn(pairing::joiner_opening(*joining, clock_, kOpeningJoiner, kOpeningInviter, pairing::EntryPath::lan));
    // The joiner speaks first, so it has sent one message, its request, by the time it waits for
    // an answer.
    if (!c.answer) run_out_the_wait(running, *script, 1);
    auto got = outcome(running);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.expected);
    // Only the request went out: no reveal after a failed answer.
    auto sent = script->inbound().try_receive();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->is<wire::Msg::PairRequest>());
    EXPECT_EQ(sent->get<wire::Msg::PairRequest>()->entry, pairing::EntryPath::lan);
    // The joiner has already finished, so an empty queue here proves that no reveal was sent.
    EXPECT_FALSE(script->inbound().try_receive());
  }
}

}  // namespace
}  // namespace marn::test
