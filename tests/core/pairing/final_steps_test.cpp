// The final steps of a pairing: both nodes of a pairing against each other, and one node
// against a scripted other side for the messages a well-behaved node never sends.
#include <functional>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/pairing/exchange.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/pairing/sessions.h"
#include "daemon/core/trust/pair_secrets.h"
#include "tests/core/pairing/pairing_harness.h"

namespace marn::test {
namespace {

using namespace std::chrono_literals;
using pairing::PairingRole;
namespace fm = wire::msg;

MarnError final_err(ErrorCode code, std::string message) { return MarnError::make(code, std::move(message)); }

// Takes what is already queued and does not wait for more, so call it only once the side under
// test has finished. The messages are removed, and a second call would not give them again.
std::vector<pairing::FinalMsg> drained_final(MemFinal& end) {
  std::vector<pairing::FinalMsg> out;
  while (auto msg = end.inbound().try_receive()) out.push_back(*msg);
  return out;
}

// Adds to the harness the waits that bring both sides to a known step, and one check for
// everything a failed pairing must leave behind. A test starts the sides, drives them through user
// answers or the clock, then checks the outcome of each.
class Pairing : public PairingHarness {
public:
  // Both sides in the decision: the inviter asks its user, the joiner waits for the answer.
  void wait_decision() {
    // Only the inviter reports a pairing_request, since only its user is asked. The joiner is
    // followed by its state update instead.
    wait_event(inviter, "pairing_request");
    wait_event(joiner, "pairing_updated");
  }
  // Goes on from the decision to the point where both screens show a code and neither user has
  // confirmed it. A failed ASSERT here leaves only this helper, not the test that called it.
  void approve_and_show() {
    wait_decision();
    ASSERT_TRUE(approve(inviter, true));
    wait_event(inviter, "pairing_verify");
    wait_event(joiner, "pairing_verify");
  }

  // A failed pairing leaves no device behind and ends with the failure report.
  void expect_failed(PairingSide& side, const MarnError& expected) {
    // The same error must come out in two places: as the result of the pairing and in the
    // pairing_finished event checked below.
    auto got = outcome(side);
    ASSERT_FALSE(got) << side.name;
    EXPECT_EQ(got.error(), expected) << side.name;
    EXPECT_TRUE(side.node().devices().empty()) << side.name;
    // Looks at the last two events only, because how many come before them depends on the step at
    // which the pairing failed.
    auto names = side.event_names();
    ASSERT_GE(names.size(), 2u) << side.name;
    EXPECT_EQ(names[names.size() - 2], "pairing_updated") << side.name;
    EXPECT_EQ(names.back(), "pairing_finished") << side.name;
    auto finished = side.last<records::PairingFinished>();
    EXPECT_FALSE(finished->ok);
    EXPECT_EQ(finished->error, expected) << side.name;
    EXPECT_EQ(side.last<records::PairingUpdate>()->state, records::PairingState::failed) << side.name;
    // Nothing may stay registered after a failure, neither a pairing waiting for an answer nor one
    // still forming.
    EXPECT_EQ(pairing::pairings(side.node()).glance().waiting, 0u) << side.name;
    EXPECT_EQ(pairing::pairings(side.node()).glance().forming, 0u) << side.name;
  }
};

// Runs the whole successful path twice, once with each side confirming first, and compares
// results, events, codes and stored secrets. Neither order may change what is reported or saved.
TEST(FinalSteps, BothConfirmInEitherOrderAndBothStoreTheOther) {
  for (bool joiner_first : {true, false}) {
    Pairing h;
    h.start_both(false, false, true);
    h.wait_event(h.inviter, "pairing_request");
    // While the inviter's user is still being asked, the joiner's id already counts as forming. It
    // must be gone again at the end, as the glance checks below show.
    EXPECT_TRUE(h.on_loop([&] { return pairing::pairing(h.inviter.node()).is_forming(h.joiner.id()); }));
    ASSERT_TRUE(h.approve(h.inviter, true));
    h.wait_event(h.inviter, "pairing_verify");
    h.wait_event(h.joiner, "pairing_verify");
    PairingSide& first = joiner_first ? h.joiner : h.inviter;
    PairingSide& second = joiner_first ? h.inviter : h.joiner;
    ASSERT_TRUE(h.confirm(first, true));
    // The other side's confirm is held until the local answer comes.
    EXPECT_FALSE(PairingHarness::finished(second));
    ASSERT_TRUE(h.confirm(second, true));

    auto on_inviter = PairingHarness::outcome(h.inviter);
    auto on_joiner = PairingHarness::outcome(h.joiner);
    ASSERT_TRUE(on_inviter) << on_inviter.error().message;
    ASSERT_TRUE(on_joiner) << on_joiner.error().message;
    EXPECT_EQ(on_inviter->device_id, h.joiner.id());
    EXPECT_EQ(on_joiner->device_id, h.inviter.id());
    EXPECT_EQ(on_inviter->peer_name, "Joiner");

    // The full order of events on success. The device list change comes last, after the pairing
    // has been reported as finished.
    const std::vector<std::string> inviter_events = {"pairing_peer",     "pairing_updated", "pairing_request",
                                                     "pairing_updated",  "pairing_verify",  "pairing_updated",
                                                     "pairing_finished", "devices_changed"};
    EXPECT_EQ(h.inviter.event_names(), inviter_events);
    auto joiner_events = inviter_events;
    // Index 2 is the pairing_request, which the joiner does not get. The rest of the sequence is
    // the same on both sides.
    joiner_events.erase(joiner_events.begin() + 2);
    EXPECT_EQ(h.joiner.event_names(), joiner_events);

    // The same code on both screens, from the transcript with the inviter's id first.
    pairing::sas::Bytes32 transcript;
    // The harness gives both sides a transcript filled with this one byte, so the test can work
    // out the expected code on its own.
    transcript.fill(PairingHarness::kTranscriptByte);
    const std::string code = pairing::sas::verification_code(transcript, h.inviter.id(), h.joiner.id());
    for (PairingSide* side : {&h.inviter, &h.joiner}) {
      auto verify = side->last<records::PairingVerify>();
      EXPECT_EQ(verify->code, code);
      EXPECT_EQ(verify->code_display, pairing::sas::display(code));
      EXPECT_EQ(verify->confirm_window_secs, 120u);
      auto finished = side->last<records::PairingFinished>();
      EXPECT_TRUE(finished->ok);
      EXPECT_FALSE(finished->replaced_device_id);
      // The device in the report must be the very one the node has stored, not merely one with the
      // same id.
      EXPECT_EQ(finished->device, *side->node().devices().begin());
      EXPECT_EQ(pairing::pairings(side->node()).glance().waiting, 0u);
      EXPECT_EQ(pairing::pairings(side->node()).glance().forming, 0u);
    }
    // As each side saved them.
    const auto inviter_secrets = trust::PairSecrets::load(h.inviter.fixture.data_dir());
    // Read back from each side's data directory, so this checks what reached the disk and not what
    // the nodes hold in memory. Each side has one entry, filed under the other device's id, and
    // the secrets must be equal.
    const auto joiner_secrets = trust::PairSecrets::load(h.joiner.fixture.data_dir());
    ASSERT_TRUE(inviter_secrets && joiner_secrets);
    ASSERT_EQ(inviter_secrets->pairs().size(), 1u);
    ASSERT_EQ(joiner_secrets->pairs().size(), 1u);
    EXPECT_EQ(inviter_secrets->pairs().begin()->second.secret, joiner_secrets->pairs().begin()->second.secret);
    EXPECT_EQ(inviter_secrets->pairs().begin()->first, h.joiner.id().fmt());
  }
}

// Each case starts two real nodes, brings about one failure and checks the error on both sides.
// The two texts differ because each tells the same event from its own device's view: what is "on
// this device" for one is "on the other device" for the other.
TEST(FinalSteps, OutcomesSeenOnBothSides) {
  struct Case {
    const char* name;
    bool inviter_guest;
    bool joiner_guest;
    // Takes the started pairing to the moment it fails. It is empty where the two purposes clash
    // and no user has to act.
    std::function<void(Pairing&)> drive;
    MarnError on_inviter;
    MarnError on_joiner;
  };
  // Shared by three cases: a plain refusal, no answer in time, and codes marked as different
  // before the decision. All three count as the inviter not approving.
  const MarnError not_approved_here =
      final_err(ErrorCode::pairing_rejected, "the pairing request was not approved on this device");
  const MarnError not_approved_there =
      final_err(ErrorCode::pairing_rejected, "the other device did not approve the pairing request");
  const Case cases[] = {
      {"the inviter refuses", false, false,
       [](Pairing& t) {
         t.wait_event(t.inviter, "pairing_request");
         ASSERT_TRUE(t.approve(t.inviter, false));
       },
       not_approved_here, not_approved_there},
      {"the inviter's user does not answer", false, false,
       [](Pairing& t) {
         t.wait_event(t.inviter, "pairing_request");
         // All four waits on the clock must be in place before time moves, or a deadline set later
         // would count from the advanced time.
         t.wait_sleepers(4);
         // The user has 60 seconds: at 59 the inviter is still waiting, and one second more turns
         // the silence into a refusal.
         t.clock.advance(59s);
         EXPECT_FALSE(PairingHarness::finished(t.inviter));
         t.clock.advance(1s);
       },
       not_approved_here, not_approved_there},
      {"the inviter marks the codes as different before deciding", false, false,
       [](Pairing& t) {
         t.wait_event(t.inviter, "pairing_request");
         // No code has been shown yet, so this answer counts as refusing the request and not as a
         // mismatch.
         ASSERT_TRUE(t.confirm(t.inviter, false));
       },
       not_approved_here, not_approved_there},
      {"the joiner marks the codes as different", false, false,
       [](Pairing& t) {
         t.approve_and_show();
         // After the codes are shown the same answer has another meaning: the inviter is told that
         // they were marked as different, not that the request was refused.
         ASSERT_TRUE(t.confirm(t.joiner, false));
       },
       final_err(ErrorCode::pairing_rejected, "the codes were marked as different on the other device"),
       final_err(ErrorCode::pairing_rejected, "the codes were marked as different on this device")},
      {"the inviter cancels while the codes are shown", false, false,
       [](Pairing& t) {
         t.approve_and_show();
         // The joiner has already confirmed, yet the cancel still wins: one side's confirm does
         // not complete the pairing, and neither side may store a device.
         ASSERT_TRUE(t.confirm(t.joiner, true));
         ASSERT_TRUE(t.cancel(t.inviter));
       },
       final_err(ErrorCode::cancelled, "the pairing was cancelled on this device"),
       final_err(ErrorCode::cancelled_by_peer, "the pairing was cancelled on the other device")},
      {"the joiner cancels while waiting for the decision", false, false,
       [](Pairing& t) {
         t.wait_decision();
         ASSERT_TRUE(t.cancel(t.joiner));
       },
       final_err(ErrorCode::cancelled_by_peer, "the pairing was cancelled on the other device"),
       final_err(ErrorCode::cancelled, "the pairing was cancelled on this device")},
      // The joiner tells nothing: the inviter only sees its carrier end.
      {"the joiner marks the codes as different before the decision", false, false,
       [](Pairing& t) {
         t.wait_decision();
         // Compare the case above where the codes were already shown: before the decision, the
         // joiner's own error speaks of a cancelled pairing and not of different codes.
         ASSERT_TRUE(t.confirm(t.joiner, false));
       },
       final_err(ErrorCode::connection_lost, "the stream ended"),
       final_err(ErrorCode::pairing_rejected, "pairing was cancelled on this device")},
      {"a guest joiner meets a permanent inviter", false, true, [](Pairing&) {},
       final_err(ErrorCode::pairing_rejected,
                 "the other device asked for a guest session, this device offered a permanent pairing"),
       pairing::wrong_purpose(true)},
      {"a permanent joiner meets a guest inviter", true, false,
       [](Pairing& t) {
         // Waits until the joiner is under way before counting sleepers, so that both sides are
         // running when the clock moves.
         t.wait_event(t.joiner, "pairing_updated");
         t.wait_sleepers(4);
         // Unlike the guest joiner above, which needs no clock, this clash is settled by time: the
         // inviter is still open after 9 seconds and ends at 10.
         t.clock.advance(9s);
         EXPECT_FALSE(PairingHarness::finished(t.inviter));
         t.clock.advance(1s);
       },
       final_err(ErrorCode::pairing_rejected,
                 "this device offered a guest session, the other device asked for a permanent pairing"),
       pairing::wrong_purpose(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair of nodes and a new clock for each case, so no events, devices or elapsed time
    // carry over.
    Pairing t;
    t.start_both(c.inviter_guest, c.joiner_guest);
    c.drive(t);
    t.expect_failed(t.inviter, c.on_inviter);
    t.expect_failed(t.joiner, c.on_joiner);
  }
}

// Only one side times out here: with both at one deadline, the first one's confirm
// {matches false} may reach the other before its own deadline does.
TEST(FinalSteps, UnconfirmedCodesTimeOutAndTellTheOtherSide) {
  Pairing t;
  // Only the inviter is a real node. The test holds the other end, sends nothing on it and later
  // reads what the inviter sent.
  auto script = t.start_scripted(t.inviter, PairingRole::inviter);
  t.wait_event(t.inviter, "pairing_request");
  ASSERT_TRUE(t.approve(t.inviter, true));
  t.wait_event(t.inviter, "pairing_verify");
  t.wait_sleepers(2);
  // 119 seconds and then 1 make the 120 that the pairing_verify event announces as its confirm
  // window.
  t.clock.advance(119s);
  EXPECT_FALSE(PairingHarness::finished(t.inviter));
  t.clock.advance(1s);
  t.expect_failed(t.inviter, final_err(ErrorCode::timeout, "the codes were not confirmed in time"));
  // The approval went out first. On the timeout the inviter sends a negative confirm, so the other
  // side learns of the end by a message and need not wait for its own deadline.
  const std::vector<pairing::FinalMsg> told = {fm::Decision{true}, fm::Confirm{false}};
  EXPECT_EQ(drained_final(*script), told);
}

// The limit is far longer than the 60 seconds the inviter's user has to decide, so an ordinary
// refusal arrives well before the joiner gives up.
TEST(FinalSteps, TheJoinerWaitsForTheDecisionAtMost310Seconds) {
  Pairing t;
  auto script = t.start_scripted(t.joiner, PairingRole::joiner);
  t.wait_event(t.joiner, "pairing_updated");
  t.wait_sleepers(2);
  // Still waiting at 309 seconds, over at 310.
  t.clock.advance(309s);
  EXPECT_FALSE(PairingHarness::finished(t.joiner));
  t.clock.advance(1s);
  t.expect_failed(t.joiner, final_err(ErrorCode::timeout, "the other device did not answer the pairing request"));
  // Giving up here sends no final message, unlike the inviter's timeout on unconfirmed codes.
  EXPECT_TRUE(drained_final(*script).empty());
}

// One real node reads messages from a script that no user action accompanies, so whatever ends the
// pairing is the message itself. A misplaced message is a protocol error, while a cancel or a
// guest announcement keeps its own reason.
TEST(FinalSteps, MessagesOutOfPlaceEndThePairing) {
  struct Case {
    const char* name;
    PairingRole role;
    std::vector<pairing::FinalMsg> script;
    MarnError expected;
  };
  const MarnError out_of_order = MarnError::protocol("pairing message out of order");
  // Whether a message is in place depends on the role. The inviter is the one that decides, so a
  // decision sent to it is wrong at any time, while a joiner must have the decision before it can
  // accept a confirm.
  const Case cases[] = {
      {"a confirm before the decision", PairingRole::joiner, {fm::Confirm{true}}, out_of_order},
      {"two guest announcements", PairingRole::joiner, {fm::PairGuest{}, fm::PairGuest{}}, out_of_order},
      {"a decision sent to the inviter", PairingRole::inviter, {fm::Decision{true}}, out_of_order},
      {"a cancel from the other side",
       PairingRole::joiner,
       {fm::PairCancel{}},
       final_err(ErrorCode::cancelled_by_peer, "the pairing was cancelled on the other device")},
      {"a guest announcement to a permanent inviter",
       PairingRole::inviter,
       {fm::PairGuest{}},
       pairing::other_purpose(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pairing t;
    PairingSide& side = c.role == PairingRole::joiner ? t.joiner : t.inviter;
    auto script = t.start_scripted(side, c.role);
    // Sent in the listed order, which matters for the two guest announcements: it is the
    // repetition that the case is about.
    for (const auto& msg : c.script) script->sent().send(msg);
    t.expect_failed(side, c.expected);
  }
}

TEST(FinalSteps, PairingWithItselfIsRefusedBeforeAnyPeerEvent) {
  Pairing t;
  // The test keeps the far end to see whether the node sent anything before it refused.
  auto [a, b] = joined_ends<MemFinal>();
  // The id given for the other side is the inviter's own, which is what must be noticed. The
  // different name must not hide it.
  t.start(t.inviter, PairingRole::inviter, t.inviter.id(), "Myself", a);
  t.expect_failed(t.inviter, final_err(ErrorCode::pairing_rejected, "a device cannot pair with itself"));
  // A normal pairing begins with pairing_peer. Its absence shows that the check comes before the
  // other side is announced to the user.
  EXPECT_EQ(t.inviter.event_names(), (std::vector<std::string>{"pairing_updated", "pairing_finished"}));
  EXPECT_TRUE(drained_final(*b).empty());
}

// Both sides guests: the code comes from the guest transcript, unlike a trust pairing's.
TEST(FinalSteps, AGuestPairingShowsTheGuestCode) {
  Pairing t;
  t.start_both(true, true);
  // A guest pairing still needs the inviter's approval before either side shows a code.
  t.approve_and_show();
  pairing::sas::Bytes32 transcript;
  transcript.fill(PairingHarness::kTranscriptByte);
  // The expected code is built from the same fixed bytes as in a permanent pairing, passed through
  // guest_transcript first. The ids stay in the same order, inviter first.
  const auto guest_code =
      pairing::sas::verification_code(pairing::sas::guest_transcript(transcript), t.inviter.id(), t.joiner.id());
  EXPECT_EQ(t.inviter.last<records::PairingVerify>()->code, guest_code);
  EXPECT_EQ(t.joiner.last<records::PairingVerify>()->code, guest_code);
  EXPECT_TRUE(t.inviter.last<records::PairingVerify>()->guest);
  // The two kinds must never show equal codes for one transcript, or users could confirm a guest
  // session and a permanent pairing against each other.
  EXPECT_NE(guest_code, pairing::sas::verification_code(transcript, t.inviter.id(), t.joiner.id()));
  // The codes are all this test needs, so it ends the pairing with a cancel, which also shows that
  // a guest pairing reports it to both sides as a permanent one does.
  ASSERT_TRUE(t.cancel(t.joiner));
  t.expect_failed(t.joiner, final_err(ErrorCode::cancelled, "the pairing was cancelled on this device"));
  t.expect_failed(t.inviter, final_err(ErrorCode::cancelled_by_peer, "the pairing was cancelled on the other device"));
}

}  // namespace
}  // namespace marn::test
