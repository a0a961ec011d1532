// Guest sessions in the model: both sides through the simulated service with answers held
// and events put before and after them, a device pairing running beside a guest invitation,
// the tables of ends and failures, expiry on the tick, and the session in progress.
#include <functional>

#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

using Strings = std::vector<std::string>;

// Fixture for the guest tests. It reads the shown step by value, hands out the service log in
// slices, and can build a whole host session, so that a test of a running session need not repeat
// the steps that lead there.
class GuestTest : public ModelTest {
protected:
  // Returns a copy, so a pointer taken from it with get<>() lasts only to the end of the full
  // expression. A test that keeps such a pointer first stores the flow in a local. With no flow
  // shown the check fails but the test goes on with a default GuestFlow, so a sheet expected to be
  // closed is read through model_->guest instead.
  GuestFlow flow() const {
    const std::optional<GuestFlow>& f = model_->guest.get();
    EXPECT_TRUE(f.has_value());
    return f.value_or(GuestFlow{});
  }
  // The daemon calls the service logged since the last look, by name and argument.
  Strings calls() {
    Strings all = service_->calls();
    // The slice starts where the last look ended: with 5 entries logged and 3 seen, the last 2
    // come back. The min keeps the start inside the log if that is ever shorter than the count
    // seen.
    Strings fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seenCalls_, all.size())), all.end());
    // Moving the mark makes each look use up its entries. A bare calls() therefore serves to drop
    // the log of the setup before the step under test.
    seenCalls_ = all.size();
    return fresh;
  }
  // A running session on the host side, made through the simulated service: invited by
  // code, joined, approved and confirmed on both sides.
  std::string hostSession() {
    // The model has to be started before this runs. The steps keep the order of a real pairing,
    // since an approval or a confirmation given without a matching step showing sends nothing.
    run(model_->inviteGuest());
    const std::optional<std::string> id = service_->waitingGuestInvitation();
    EXPECT_TRUE(id.has_value());
    service_->simulateGuestJoined(*id, "Dana's Laptop");
    settle();
    run(model_->answerGuest(true));
    run(model_->confirmGuestCode(true));
    // Stands for the other person's confirmation. The host's own one leaves the flow in Verify,
    // and Active comes when both are in.
    service_->simulateGuestConfirmed(*id);
    settle();
    EXPECT_TRUE(model_->activeGuest().has_value());
    // Drops the calls made on the way here, so the caller's next look starts with its own. The id
    // returned is the invitation's, which is also the id of the session that grew out of it.
    calls();
    return *id;
  }
  // Everything but the id is fixed, so a test tells a device pairing from a guest's by the id
  // alone.
  static protocol::PairingRequest deviceRequest(const std::string& id) {
    return {.pairingId = id, .deviceId = "d9", .fingerprint = "F", .peerName = "Office PC", .peerOs = "linux"};
  }

  // Length of the log at the last look. It starts at zero, so the first look in a test also
  // returns whatever was logged during setup.
  std::size_t seenCalls_ = 0;
};

TEST_F(GuestTest, HostInvitesByCodeApprovesAndRuns) {
  ready();
  model_->guestTransfer();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Intro{}});
  // The code event comes before the invitation's answer is applied or after it; both
  // orders end in the code step. Here the service emits it before it answers.
  run(model_->inviteGuest());
  const std::optional<std::string> id = service_->waitingGuestInvitation();
  ASSERT_TRUE(id);
  // Kept in a local because the pointer below points into it.
  const GuestFlow shownCode = flow();
  const GuestFlow::Inviting* inviting = shownCode.get<GuestFlow::Inviting>();
  ASSERT_NE(inviting, nullptr);
  EXPECT_EQ(inviting->code, simulated::FakeMarnService::guestCode);
  // The clock has not moved since the start, so the expiry is the start plus the lifetime of 60
  // seconds. The lifetime is kept beside it as the total.
  EXPECT_EQ(inviting->expires, kStart + 60);
  EXPECT_EQ(inviting->total, 60);
  EXPECT_EQ(model_->guestPairingID(), id);
  // The flag stands for an invitation still waiting to learn its pairing. With the id recorded it
  // is down, and pairings that come later are not taken for the guest's.
  EXPECT_FALSE(model_->guestStarting);

  service_->simulateGuestJoined(*id, "Dana's Laptop");
  settle();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Request{"Dana's Laptop"}});
  ASSERT_EQ(notifier_->posted.size(), 1U);
  EXPECT_EQ(notifier_->posted[0].kind, MarnNotification::Kind::guestRequest);
  // The two escapes are the Unicode marks that isolate a run of text. They keep a name written
  // right to left from reordering the sentence around it.
  EXPECT_EQ(notifier_->posted[0].text, "\"\u2068Dana's Laptop\u2069\" wants to connect as a guest");
  // The subject carries the pairing id, which ties the notification to the request it is about.
  EXPECT_EQ(notifier_->posted[0].subject, *id);

  calls();
  run(model_->answerGuest(true));
  EXPECT_EQ(calls(), Strings{"approve_pairing:true"});
  // The last field tells whether this side has confirmed. It is false when the code first shows
  // and turns true with the host's own answer, while the step itself stays until the other side
  // has answered too.
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Verify{"268340", "Dana's Laptop", false}}));
  run(model_->confirmGuestCode(true));
  EXPECT_EQ(calls(), Strings{"confirm_pairing:true"});
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Verify{"268340", "Dana's Laptop", true}}));
  service_->simulateGuestConfirmed(*id);
  settle();
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Active{"Dana's Laptop", true, std::nullopt, "ready", std::nullopt}}));
  // One id passes from the pairing to the session: guestSession takes it and guestPairingID is
  // emptied. The ending below depends on that, since it picks its daemon call by which of the two
  // is set.
  EXPECT_EQ(model_->guestSession, id);
  EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  EXPECT_EQ(model_->activeGuest(), id);

  // Ending from here: the sheet closes at once and the daemon's own end report finds no
  // session shown any more.
  run(model_->endGuest());
  EXPECT_EQ(calls(), Strings{"end_guest_session"});
  EXPECT_EQ(model_->guest.get(), std::nullopt);
  EXPECT_EQ(model_->guestSession, std::nullopt);
}

TEST_F(GuestTest, CodeEventBeforeTheHeldAnswerKeepsItsPairing) {
  ready();
  // Holding the answer keeps the request out, so the flow can be looked at between asking and
  // being answered: Connecting, with the starting flag up and no id yet.
  service_->hold("create_guest_invitation");
  run(model_->inviteGuest());
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Connecting{}});
  EXPECT_TRUE(model_->guestStarting);
  // The id is new to the model. It is accepted because an invitation is starting and no device
  // pairing owns it.
  emit({client::MarnEvent::PairingCodeMade{{"gp-early", "ABCD-EFGH", "ondrix-marn:guest#ABCDEFGH", 30}}});
  settle();
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Inviting{"ABCD-EFGH", "ondrix-marn:guest#ABCDEFGH", kStart + 30, 30}}));
  EXPECT_EQ(model_->guestPairingID(), "gp-early");
  // A second code of the same pairing replaces the first.
  advance(1);
  // The lifetime counts from the event's arrival, not from the invitation: the clock stands at
  // start + 1, so 60 seconds more give start + 61. This event has no link, and the old link must
  // go with the old code rather than stay beside the new one.
  emit({client::MarnEvent::PairingCodeMade{{"gp-early", "WXYZ-2345", std::nullopt, 60}}});
  settle();
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Inviting{"WXYZ-2345", std::nullopt, kStart + 61, 60}}));
  // The answer names another id: the one recorded meanwhile stays.
  service_->release("create_guest_invitation");
  settle();
  EXPECT_EQ(model_->guestPairingID(), "gp-early");
  EXPECT_FALSE(model_->guestStarting);
}

TEST_F(GuestTest, GuestJoinsInEitherOrderOfAnswerAndPeer) {
  ready();
  // The answer first (the service emits the peer event before it answers, and the answer
  // is applied first): connecting, then waiting for the host's approval.
  model_->joinAsGuest();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Join{}});
  run(model_->submitGuestCode(simulated::FakeMarnService::guestCode));
  // The host's name comes from the peer event, since the submitted code says nothing of it.
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::AwaitingApproval{"Mac Studio"}});
  const std::optional<std::string> id = model_->guestPairingID();
  ASSERT_TRUE(id);
  // Plays the host's approval. From here the guest side takes the same Verify and Active steps as
  // the host side, with the host field of Active false.
  service_->simulateGuestApproved(*id);
  settle();
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Verify{"268340", "Mac Studio", false}}));
  run(model_->confirmGuestCode(true));
  service_->simulateGuestConfirmed(*id);
  settle();
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Active{"Mac Studio", false, std::nullopt, "ready", std::nullopt}}));
  // An end by the other side leaves the sheet open on a closing text, whereas ending it from here
  // closes the sheet. The session id is cleared in both cases.
  service_->simulateGuestEnded(*id, "ended_by_peer");
  settle();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Ended{strings::L10n::guestEndedByPeer()}});
  EXPECT_EQ(model_->guestSession, std::nullopt);

  // The peer first: it is recorded as the guest pairing while the join step still shows,
  // so there is no approval step; the answer moves the flow to connecting.
  model_->joinAsGuest();
  // The sheet still showed the end of the last session, and joining again went straight to a fresh
  // Join step. The hold now lets the peer event overtake the answer.
  service_->hold("join_guest");
  run(model_->submitGuestCode("marnguest1.abc"));
  emit({client::MarnEvent::PairingPeerSeen{{.pairingId = "gp-peer", .peerName = "Mac Studio"}}});
  settle();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Join{}});
  EXPECT_EQ(model_->guestPairingID(), "gp-peer");
  service_->release("join_guest");
  settle();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Connecting{}});
  // The answer moves the step on but leaves the id that the event had recorded.
  EXPECT_EQ(model_->guestPairingID(), "gp-peer");
  EXPECT_FALSE(model_->guestStarting);
}

TEST_F(GuestTest, InvitationTextAdoptsTheFirstPairingThatIsNoDevicePairing) {
  ready();
  run(model_->inviteGuestWithText());
  const GuestFlow shownText = flow();
  const GuestFlow::InvitationText* shown = shownText.get<GuestFlow::InvitationText>();
  // An invitation as text has no code step and no pairing yet. The id stays empty and the starting
  // flag up until some pairing is taken for the guest's.
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->text.starts_with("marnguest1."));
  EXPECT_EQ(shown->expires, kStart + 60);
  EXPECT_TRUE(model_->guestStarting) << "the guest's pairing starts only when the guest arrives";

  // Meanwhile a device pairing runs on the pairing sheet, its id known to the device flow;
  // none of its events goes to the guest sheet.
  setPairingID(*model_, "dp");
  // With the flag up, an unknown pairing would be taken for the guest's. What keeps "dp" out is
  // that the device flow already holds its id, both as its running pairing and in the request it
  // shows.
  model_->pairing.set(PairingFlow{PairingFlow::Request{deviceRequest("dp"), kStart + 60}});
  // None of these events says whether it belongs to a guest, so the id is all the model has to
  // sort them by.
  emit({client::MarnEvent::PairingUpdated{{"dp", "verifying_device_identity", std::nullopt, std::nullopt}}});
  emit({client::MarnEvent::PairingVerifying{{.pairingId = "dp", .peerName = "Office PC", .code = "111222"}}});
  settle();
  EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  EXPECT_TRUE(model_->guestStarting);
  ASSERT_NE(flow().get<GuestFlow::InvitationText>(), nullptr);
  const std::optional<PairingFlow> device = model_->pairing.get();
  ASSERT_TRUE(device && device->get<PairingFlow::Verify>());
  EXPECT_EQ(device->get<PairingFlow::Verify>()->verify.code, "111222");
  // A device pairing that finishes must not finish the invitation beside it, which is still
  // waiting for its guest.
  emit({client::MarnEvent::PairingDone{{.pairingId = "dp", .ok = true}}});
  settle();
  ASSERT_NE(flow().get<GuestFlow::InvitationText>(), nullptr);

  // The guest's own pairing, unflagged, is then the first one the device flow does not own.
  emit({client::MarnEvent::PairingUpdated{{"gp", "connecting", std::nullopt, std::nullopt}}});
  // By now the device pairing is over, and "gp" is held by no part of the device flow. The waiting
  // invitation takes it, and its code goes to the guest sheet.
  emit({client::MarnEvent::PairingVerifying{{.pairingId = "gp", .peerName = "Dana's Laptop", .code = "333444"}}});
  settle();
  EXPECT_EQ(model_->guestPairingID(), "gp");
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Verify{"333444", "Dana's Laptop", false}}));
  calls();
  run(model_->confirmGuestCode(true));
  // The log shows the call and the yes or no, but not the pairing. That the right one is meant
  // rests on the id checked above.
  EXPECT_EQ(calls(), Strings{"confirm_pairing:true"});
}

TEST_F(GuestTest, AnIncomingDevicePairingAdoptedBeforeItsRequestGoesBackToTheDeviceFlow) {
  ready();
  run(model_->inviteGuestWithText());
  ASSERT_TRUE(model_->guestStarting);
  // An incoming device pairing shows its peer and progress before its request says what it is.
  emit({client::MarnEvent::PairingPeerSeen{{.pairingId = "dp", .role = "inviter", .peerName = "Office PC"}}});
  // Until its request comes, "dp" looks just like a guest's pairing: the device flow does not hold
  // it, and an invitation is waiting. The model may therefore take it for the guest's at first.
  emit({client::MarnEvent::PairingUpdated{{"dp", "awaiting_pairing_approval", "inviter", std::nullopt}}});
  // The request settles what the pairing is. It has to be handed back here, before the next event,
  // or the code 111222 would show on the guest sheet and the device flow would miss it.
  emit({client::MarnEvent::PairingRequested{deviceRequest("dp")}});
  emit({client::MarnEvent::PairingVerifying{{.pairingId = "dp", .peerName = "Office PC", .code = "111222"}}});
  settle();
  EXPECT_FALSE(model_->isGuestPairing("dp"));
  EXPECT_NE(flow().get<GuestFlow::InvitationText>(), nullptr) << "the device pairing's code stays off the guest sheet";
  const std::optional<PairingFlow> device = model_->pairing.get();
  ASSERT_TRUE(device && device->get<PairingFlow::Verify>());
  EXPECT_EQ(device->get<PairingFlow::Verify>()->verify.code, "111222");
  // The guest's own pairing is still adopted when it comes.
  emit({client::MarnEvent::PairingVerifying{{.pairingId = "gp", .peerName = "Dana's Laptop", .code = "333444"}}});
  // Handing "dp" back must also leave the invitation waiting as before. If the flag stayed down
  // after the mistaken adoption, "gp" would find nothing to take it.
  settle();
  EXPECT_EQ(model_->guestPairingID(), "gp");
}

TEST_F(GuestTest, EveryFormOfDeviceOwnershipKeepsAnIdFromTheGuestFlow) {
  ready();
  struct Case {
    const char* what;
    // Puts "dp" into one single place of the device flow, so each place is shown to be enough on
    // its own.
    std::function<void(AppModel&)> own;
  };
  const Case cases[] = {
      {"running pairing", [](AppModel& m) { setPairingID(m, "dp"); }},
      {"peer shown",
       [](AppModel& m) { m.pairingPeerInfo.set(protocol::PairingPeer{.pairingId = "dp", .peerName = "X"}); }},
      {"request shown",
       [](AppModel& m) {
         m.pairing.set(PairingFlow{PairingFlow::Request{deviceRequest("dp"), kStart}});
       }},
      {"code compared",
       [](AppModel& m) {
         m.pairing.set(PairingFlow{PairingFlow::Verify{protocol::PairingVerify{.pairingId = "dp"}, kStart, false}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every trace of the last case is cleared first. An id left in another place would keep "dp"
    // out as well, and hide that the place under test does not.
    model_->closeGuest();
    setPairingID(*model_, std::nullopt);
    model_->pairingPeerInfo.set(std::nullopt);
    model_->pairing.set(std::nullopt);
    c.own(*model_);
    // The held answer keeps the invitation in the state where it takes unknown pairings: flag up,
    // no id. Answered at once, it would have its own id, and refusing "dp" would prove nothing
    // about ownership.
    service_->hold("create_guest_invitation");
    run(model_->inviteGuest());
    EXPECT_FALSE(model_->isGuestPairing("dp"));
    emit({client::MarnEvent::PairingCodeMade{{"dp", "DEVICE-CODE", std::nullopt, 60}}});
    settle();
    EXPECT_EQ(flow(), GuestFlow{GuestFlow::Connecting{}}) << "the device pairing's code stays off the guest sheet";
    // The question has an effect: asked about an id that nobody owns while an invitation is
    // starting, isGuestPairing records that id as the guest's, as the next check shows. It
    // therefore comes after the checks on "dp".
    EXPECT_TRUE(model_->isGuestPairing("gp"));
    EXPECT_EQ(model_->guestPairingID(), "gp");
    // Lets the answer arrive within its own case. Left held, it would reach the model during a
    // later one.
    service_->release("create_guest_invitation");
    settle();
  }
}

TEST_F(GuestTest, HostDeclinesAndNothingIsAskedOutOfStep) {
  ready();
  // Out of step: no request showing, or no pairing id.
  model_->guestTransfer();
  calls();
  // The intro shows neither a request nor a code. Both answers must be dropped inside the model,
  // without a call and without moving the step.
  run(model_->answerGuest(true));
  run(model_->confirmGuestCode(true));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Intro{}});

  run(model_->inviteGuestWithText());
  // The invitation's id is known to the service at once, but the model learns it when the guest
  // joins.
  const std::string id = *service_->waitingGuestInvitation();
  service_->simulateGuestJoined(id, "Dana's Laptop");
  settle();
  ASSERT_EQ(model_->guestPairingID(), id);
  EXPECT_FALSE(model_->guestStarting);
  // Declining closes the sheet at once, and still names the pairing to the daemon.
  calls();
  run(model_->answerGuest(false));
  EXPECT_EQ(model_->guest.get(), std::nullopt);
  // The model's copy of the id is cleared together with the sheet, so the call to the daemon needs
  // an id taken before that.
  EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  EXPECT_EQ(calls(), Strings{"approve_pairing:false"});
}

TEST_F(GuestTest, MismatchedCodesEndTheFlow) {
  ready();
  run(model_->inviteGuestWithText());
  // This event carries the guest mark, unlike the unmarked ones in the adoption tests. It goes
  // straight to the code step, without a join request first.
  emit({client::MarnEvent::PairingVerifying{
      {.pairingId = "gp", .peerName = "Dana's Laptop", .code = "1", .guest = true}}});
  settle();
  calls();
  // Codes that differ end in a text the user can read, while declining a request just closes the
  // sheet. The daemon is told in both cases.
  run(model_->confirmGuestCode(false));
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Ended{strings::L10n::pairFailedText()}});
  EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  EXPECT_EQ(calls(), Strings{"confirm_pairing:false"});
}

TEST_F(GuestTest, InvitationAndJoinFailures) {
  ready();
  // Invitation by code with the pairing service off: nothing at all.
  protocol::SettingsChange off{};
  // The change names this one setting and leaves the others unset.
  off.pairingServiceEnabled = false;
  run(model_->update(off));
  EXPECT_EQ(model_->guestCodeBlock(), strings::L10n::guestServiceOff());
  // There are two separate blocks. Without the pairing service a code cannot be made, but the
  // guest feature as a whole is not blocked.
  EXPECT_EQ(model_->guestBlock(), std::nullopt);
  requests();
  run(model_->inviteGuest());
  EXPECT_EQ(model_->guest.get(), std::nullopt);
  EXPECT_FALSE(model_->guestStarting);
  EXPECT_TRUE(requests().empty());
  // The service goes back on, so the refusals below come from the service's answers and not from
  // the model's own check before asking.
  protocol::SettingsChange on{};
  on.pairingServiceEnabled = true;
  run(model_->update(on));

  // The daemon's own report that the service is unavailable gives the same text as the local
  // check. Here the request was sent, though, so the flow ends with the text instead of not
  // opening.
  service_->refuseNext("create_guest_invitation", code("pairing_service_unavailable"));
  run(model_->inviteGuest());
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Ended{strings::L10n::guestServiceOff()}});
  EXPECT_FALSE(model_->guestStarting);
  // The invitation by text shares this handling: a failure lowers the starting flag, so that no
  // later pairing is taken for a guest's.
  service_->refuseNext("create_guest_invitation", code("timeout"));
  run(model_->inviteGuestWithText());
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Ended{strings::L10n::macGuestNoAnswer()}});
  EXPECT_FALSE(model_->guestStarting);

  // Joining: a text without any letter or number is not sent at all.
  model_->joinAsGuest();
  requests();
  run(model_->submitGuestCode(" -- "));
  EXPECT_TRUE(requests().empty());
  struct Case {
    const char* code;
    GuestFlow after;
  };
  // The first three errors mean that the text was no good, so the Join step stays with a message
  // and another can be typed. The other two end the flow. A rate limit with no time of its own
  // shows a wait of 60 seconds.
  const Case cases[] = {
      {"invalid_code", GuestFlow{GuestFlow::Join{strings::L10n::guestJoinInvalid()}}},
      {"invalid_request", GuestFlow{GuestFlow::Join{strings::L10n::guestJoinInvalid()}}},
      {"code_unavailable", GuestFlow{GuestFlow::Join{strings::L10n::guestJoinInvalid()}}},
      {"wrong_purpose", GuestFlow{GuestFlow::Ended{strings::L10n::guestWrongPurpose()}}},
      {"rate_limited",
       GuestFlow{GuestFlow::Ended{"Too many attempts. Wait " + strings::Texts::duration(60) + " and try again."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Starts each case from a clean Join step, as the one before may have left a message or an
    // ended flow.
    model_->joinAsGuest();
    service_->refuseNext("join_guest", code(c.code));
    // A single letter is enough to pass the local check, so the refusal set up above is really
    // met.
    run(model_->submitGuestCode("A"));
    EXPECT_EQ(flow(), c.after);
    EXPECT_FALSE(model_->guestStarting);
  }
  EXPECT_EQ(model_->problem.get(), std::nullopt) << "guest failures stay in the guest sheet";
}

TEST_F(GuestTest, FeatureMissingBlocksEverything) {
  world();
  // The features are emptied before the model is made and started, so the model learns of none
  // from its first contact on.
  service_->setFeatures({});
  makeModel();
  model_->start();
  settle();
  EXPECT_EQ(model_->guestBlock(), strings::L10n::macGuestNotYet());
  EXPECT_EQ(model_->guestCodeBlock(), strings::L10n::macGuestNotYet());
  requests();
  // Even opening the Join step is blocked, though that asks the daemon for nothing.
  model_->joinAsGuest();
  run(model_->inviteGuest());
  run(model_->inviteGuestWithText());
  EXPECT_EQ(model_->guest.get(), std::nullopt);
  EXPECT_TRUE(requests().empty());
}

TEST_F(GuestTest, FinishedGuestPairingByErrorCode) {
  ready();
  struct Case {
    std::optional<const char*> error;
    bool inviting;
    // An empty value means that the sheet closes without a word.
    std::optional<GuestFlow> after;
  };
  const GuestFlow expired{GuestFlow::Expired{}};
  const GuestFlow invalid{GuestFlow::Join{strings::L10n::guestJoinInvalid()}};
  // The same error can read differently on the two sides. A wrong code makes the host's invitation
  // expired, while the guest goes back to the Join step with a message. A finish that failed
  // without giving an error falls back to the general end text.
  const Case cases[] = {
      {"cancelled", true, std::nullopt},
      {"code_expired", false, expired},
      {"wrong_code", true, expired},
      {"wrong_code", false, invalid},
      {"code_unavailable", false, invalid},
      {"declined", false, GuestFlow{GuestFlow::Ended{strings::L10n::guestRejected()}}},
      {"connection_lost", false, GuestFlow{GuestFlow::Ended{strings::L10n::guestEndedByPeer()}}},
      {"unreachable", true, GuestFlow{GuestFlow::Ended{strings::L10n::guestNoDirect()}}},
      {std::nullopt, false, GuestFlow{GuestFlow::Ended{strings::L10n::guestEnded()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.value_or("no error"));
    // The step is set directly, since all that matters to the outcome is whether this side was
    // inviting.
    model_->guest.set(c.inviting ? GuestFlow{GuestFlow::Inviting{"C", std::nullopt, kStart + 60, 60}}
                                 : GuestFlow{GuestFlow::AwaitingApproval{}});
    setGuestPairingID(*model_, "gp");
    // A session from before is planted to see which outcomes clear it. A cancel closes the whole
    // sheet and the session with it; the other endings change the step and leave the session id
    // alone.
    model_->guestSession = "earlier";
    protocol::PairingFinished finished{.pairingId = "gp", .ok = false};
    if (c.error) finished.error = code(*c.error);
    emit({client::MarnEvent::PairingDone{finished}});
    settle();
    EXPECT_EQ(model_->guest.get(), c.after);
    EXPECT_EQ(model_->guestPairingID(), std::nullopt);
    EXPECT_EQ(model_->guestSession.has_value(), c.after.has_value()) << "only a cancel clears the session";
  }
  // With the sheet closed a failed guest pairing opens nothing.
  model_->closeGuest();
  // The pairing id is unknown here, but the guest session in the event marks it as a guest's. Even
  // so a closed sheet stays closed.
  emit({client::MarnEvent::PairingDone{
      {.pairingId = "x", .ok = false, .guestSession = protocol::GuestInfo{.sessionId = "s"}}}});
  settle();
  EXPECT_EQ(model_->guest.get(), std::nullopt);
}

TEST_F(GuestTest, SessionUpdatesAndEndsByReason) {
  ready();
  protocol::GuestInfo host{.sessionId = "gs", .role = "host", .name = "Dana's Laptop", .state = "ready"};
  emit({client::MarnEvent::GuestUpdated{host}});
  settle();
  EXPECT_EQ(model_->guest.get(), std::nullopt) << "a host's session does not open a closed sheet";
  protocol::GuestInfo guest = host;
  // The role decides about a closed sheet: the same session opens it for the guest and not for the
  // host. The role also becomes the host field of the step, false here.
  guest.role = "guest";
  guest.path = "lan";
  emit({client::MarnEvent::GuestUpdated{guest}});
  settle();
  EXPECT_EQ(flow(), (GuestFlow{GuestFlow::Active{"Dana's Laptop", false, "lan", "ready", std::nullopt}}));
  // A second session of the same peer differs in its id. Neither its update nor its end may touch
  // the one shown, so the state has to read "ready" after both.
  protocol::GuestInfo other = guest;
  other.sessionId = "gs-other";
  other.state = "interrupted";
  emit({client::MarnEvent::GuestUpdated{other}});
  emit({client::MarnEvent::GuestSessionEnded{{"gs-other", "completed", std::nullopt}}});
  settle();
  EXPECT_EQ(flow().get<GuestFlow::Active>()->state, "ready") << "another session is not shown";
  // An interruption keeps the same step and changes its fields: the state, and the time until
  // which the session can be resumed.
  guest.state = "interrupted";
  guest.resumeUntil = kStart + 120;
  emit({client::MarnEvent::GuestUpdated{guest}});
  settle();
  EXPECT_EQ(flow().get<GuestFlow::Active>()->resumeUntil, kStart + 120);

  struct Case {
    const char* reason;
    std::optional<std::string> text;
  };
  // An end made on this side closes the sheet, as the user knows of it. Idle and expired share one
  // text, and a reason the model does not know gets the general one, so a newer daemon still ends
  // the session cleanly on screen.
  const Case cases[] = {
      {"ended_here", std::nullopt},
      {"completed", strings::L10n::guestEnded()},
      {"ended_by_peer", strings::L10n::guestEndedByPeer()},
      {"idle", strings::L10n::guestEndedIdle()},
      {"expired", strings::L10n::guestEndedIdle()},
      {"resume_window_over", strings::L10n::guestEndedResumeOver()},
      {"no_direct_path", strings::L10n::guestNoDirect()},
      {"shutdown", strings::L10n::guestEnded()},
      {"from_a_newer_core", strings::L10n::guestEnded()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The end in the last case cleared all of this, so it is set anew. An event for "gs" would
    // otherwise find no session to end.
    model_->guestSession = "gs";
    // A pairing id would not normally remain beside a running session. It is planted to show that
    // the end clears it too.
    setGuestPairingID(*model_, "gp");
    model_->guest.set(GuestFlow{GuestFlow::Active{"Dana's Laptop", true, std::nullopt, "ready", std::nullopt}});
    emit({client::MarnEvent::GuestSessionEnded{{"gs", c.reason, std::nullopt}}});
    settle();
    if (c.text) {
      EXPECT_EQ(model_->guest.get(), (GuestFlow{GuestFlow::Ended{*c.text}}));
    } else {
      EXPECT_EQ(model_->guest.get(), std::nullopt);
    }
    EXPECT_EQ(model_->guestSession, std::nullopt);
    EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  }
  // No session shown: nothing changes.
  model_->guest.set(GuestFlow{GuestFlow::Intro{}});
  emit({client::MarnEvent::GuestSessionEnded{{"gs", "completed", std::nullopt}}});
  settle();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Intro{}});
}

TEST_F(GuestTest, InvitationsExpireOnTheTick) {
  ready();
  run(model_->inviteGuest());
  // An invitation by code has its id at once, so its expiry can cancel that very pairing.
  const std::string id = *model_->guestPairingID();
  calls();
  // The code shows until start + 60 and expires 3 seconds after.
  clock_->advance(std::chrono::seconds(62));
  // At start + 62 the code is past its time but within the 3 seconds of grace, so it still shows.
  model_->tick();
  settle();
  ASSERT_NE(flow().get<GuestFlow::Inviting>(), nullptr);
  // This brings the clock to exactly start + 63. The limit itself already counts as expired.
  clock_->advance(std::chrono::seconds(1));
  model_->tick();
  settle();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Expired{}});
  EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  EXPECT_EQ(calls(), Strings{"cancel_pairing"});

  // An invitation text expires one second after its time, and closes the pairing window.
  run(model_->inviteGuestWithText());
  calls();
  // The expiry is read from the step because the clock has moved on since the start: made at start
  // + 63 with 60 seconds to run, the text expires at start + 123.
  const Date expires = flow().get<GuestFlow::InvitationText>()->expires;
  // Moves the clock to half a second after the expiry, 60.5 seconds from here. The cast is needed
  // because fractional seconds do not turn into whole nanoseconds by themselves.
  clock_->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(expires - model_->now() + 0.5)));
  model_->tick();
  ASSERT_NE(flow().get<GuestFlow::InvitationText>(), nullptr);
  // Now exactly one second past the expiry, which is the first moment that counts as expired.
  clock_->advance(std::chrono::milliseconds(500));
  model_->tick();
  settle();
  EXPECT_EQ(flow(), GuestFlow{GuestFlow::Expired{}});
  EXPECT_FALSE(model_->guestStarting);
  // No guest came, so there is no pairing id to cancel. What is left to close is the window that
  // the text opened.
  EXPECT_EQ(calls(), Strings{"close_pairing"});
}

TEST_F(GuestTest, EndingAsksTheDaemonByWhatIsKnown) {
  ready();
  // Nothing known: the pairing window an invitation text opened is closed.
  model_->guestTransfer();
  // Opening the intro is no part of what is checked, so anything it logged is dropped.
  calls();
  run(model_->endGuest());
  EXPECT_EQ(calls(), Strings{"close_pairing"});
  // A pairing known: it is cancelled.
  model_->guest.set(GuestFlow{GuestFlow::Connecting{}});
  setGuestPairingID(*model_, "gp");
  run(model_->endGuest());
  EXPECT_EQ(calls(), Strings{"cancel_pairing"});
  EXPECT_EQ(model_->guestPairingID(), std::nullopt);
  // Closing tells nobody.
  model_->guest.set(GuestFlow{GuestFlow::Connecting{}});
  // Each piece of guest state is set, even in a mix that would not arise by itself, so that
  // closing is seen to clear every one of them.
  model_->guestSession = "gs";
  model_->guestStarting = true;
  model_->closeGuest();
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(model_->guest.get(), std::nullopt);
  EXPECT_EQ(model_->guestSession, std::nullopt);
  EXPECT_FALSE(model_->guestStarting);
}

TEST_F(GuestTest, SendingOverTheSession) {
  ready();
  // Not running yet: nothing is sent.
  run(model_->sendToGuest({"/tmp/a.txt"}));
  run(model_->sendTextToGuest("hello"));
  EXPECT_TRUE(calls().empty());

  const std::string session = hostSession();
  // An empty list and a text of nothing but white space are both dropped before any request, even
  // with the session running.
  run(model_->sendToGuest({}));
  run(model_->sendTextToGuest(" \n\t "));
  EXPECT_TRUE(calls().empty());

  requests();
  run(model_->sendToGuest({"/home/dana/Pictures/album", "/home/dana/notes.txt"}));
  // Two paths make one request and one transfer that lists both. The names shown are the last
  // parts of the paths.
  EXPECT_EQ(requests(), Strings{"guest_send"});
  std::vector<protocol::TransferInfo> mine = model_->guestTransfers();
  ASSERT_EQ(mine.size(), 1U);
  EXPECT_EQ(model_->names(mine[0]), (Strings{"album", "notes.txt"}));

  // The transfer's event before the answer: the answer writes the text into the listed
  // transfer. The service's ids count on from the session's.
  const std::string next = "s" + std::to_string(std::stoi(session.substr(5)) + 4);
  // The id to expect is the session's number plus 4, so a session numbered 3 would give "s7". The
  // offset covers the ids used up since, and must change if a step above uses more or fewer of
  // them.
  protocol::TransferInfo early = transfer(next, "send", "connecting");
  early.payload = "text";
  early.guest = true;
  early.guestSessionId = session;
  // Declared before the subscription, which writes into it. Locals go in reverse order, so the
  // subscription is gone before the list it fills.
  std::vector<std::optional<std::string>> seen;
  // Records the text of this one transfer at each change of the list. The final value alone would
  // not show whether the answer or a later event had set it.
  Subscription watch = model_->transfers.listen([&] {
    for (const protocol::TransferInfo& t : model_->transfers.get()) {
      if (t.transferId == next) seen.push_back(t.text);
    }
  });
  service_->hold("guest_send");
  run(model_->sendTextToGuest("see you at 5"));
  emit({client::MarnEvent::TransferUpdated{early}});
  settle();
  service_->release("guest_send");
  settle();
  ASSERT_GE(seen.size(), 2U);
  // First comes the event, which has no text; then the answer adds it to the same entry. Had the
  // answer made an entry of its own, the count below would be three.
  EXPECT_EQ(seen[0], std::nullopt);
  EXPECT_EQ(seen[1], "see you at 5") << "the answer wrote the text before the service's own event";
  EXPECT_EQ(model_->guestTransfers().size(), 2U);

  // A guest transfer of another session, and a transfer without the mark, are not listed.
  protocol::TransferInfo foreign = transfer("x1", "send", "connecting");
  // Two things are needed for the list: the guest mark and the id of the session shown. This
  // transfer has the first without the second, and the next has neither.
  foreign.guest = true;
  foreign.guestSessionId = "another";
  emit({client::MarnEvent::TransferUpdated{foreign}});
  emit({client::MarnEvent::TransferUpdated{transfer("x2", "send", "connecting")}});
  settle();
  EXPECT_EQ(model_->guestTransfers().size(), 2U);

  // A refusal shows in the main problem text and leaves the session shown.
  service_->refuseNext("guest_send", code("not_found"));
  run(model_->sendTextToGuest("again"));
  // The refusal goes to the main problem text and not into the sheet, unlike the failures of
  // inviting and joining, because a running session is still there to be used.
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("not_found"), "", "", false));
  EXPECT_EQ(model_->activeGuest(), session);
}

TEST_F(GuestTest, GuestOffersAndResume) {
  ready();
  protocol::TransferInfo fromGuest = transfer("r1", "receive", "awaiting_acceptance");
  fromGuest.guest = true;
  fromGuest.guestSessionId = "some-session";
  emit({client::MarnEvent::OfferReceived{{fromGuest, {"a.txt"}, false}}});
  emit({client::MarnEvent::OfferReceived{{transfer("r2", "receive", "awaiting_acceptance"), {"b.txt"}, false}}});
  settle();
  // The guest mark alone picks the offers. The session named in this one is not shown, yet the
  // offer is listed, while the list of transfers does need a session and stays empty.
  ASSERT_EQ(model_->guestOffers().size(), 1U);
  EXPECT_EQ(model_->guestOffers()[0].id(), "r1");
  EXPECT_TRUE(model_->guestTransfers().empty()) << "no session shown";

  requests();
  // With no session there is nothing to resume, and no request goes out.
  run(model_->resumeGuest());
  EXPECT_TRUE(requests().empty());
  model_->guestSession = "gs";
  model_->guest.set(GuestFlow{GuestFlow::Active{"Dana's Laptop", false, std::nullopt, "interrupted", kStart + 60}});
  service_->refuseNext("resume_guest_session", code("not_found"));
  run(model_->resumeGuest());
  EXPECT_EQ(requests(), Strings{"resume_guest_session"});
  EXPECT_EQ(model_->problem.get(), strings::Texts::error(code("not_found"), "", "", false));
  // A refused resume leaves the session interrupted on the sheet, rather than ending it or showing
  // it as ready.
  EXPECT_EQ(flow().get<GuestFlow::Active>()->state, "interrupted");
}

// The guest side's daemon rebuilt an interrupted session at its start (its application had
// stopped mid-transfer): the model takes it up at start, so the sheet shows it and its
// Continue resumes it.
TEST_F(GuestTest, AtStartTheModelTakesUpTheSessionTheDaemonRestored) {
  world();
  // The session has to be in the service before the model starts, as what is tested is the model's
  // first look at it. The steps are therefore written out here instead of using ready().
  const std::string id = service_->simulateGuestRestored("Mac Studio", kStart + 900);
  makeModel();
  model_->start();
  settle();
  const GuestFlow restored = flow();
  const auto* active = restored.get<GuestFlow::Active>();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->name, "Mac Studio");
  EXPECT_FALSE(active->host);
  EXPECT_EQ(active->state, "interrupted");
  EXPECT_EQ(active->resumeUntil, kStart + 900);
  // The daemon's session id is taken over too. Without it resumeGuest would send nothing, as it
  // does when no session is known.
  EXPECT_EQ(model_->activeGuest(), id);

  calls();
  run(model_->resumeGuest());
  EXPECT_EQ(calls(), Strings{"resume_guest_session"});
  const GuestFlow resumed = flow();
  ASSERT_NE(resumed.get<GuestFlow::Active>(), nullptr);
  EXPECT_EQ(resumed.get<GuestFlow::Active>()->state, "ready");
}

}  // namespace
}  // namespace marn::kit::model
