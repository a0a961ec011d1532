// The pairing flow: opening the sheet and this computer, joining a nearby computer with its
// answer before or after its events, requests and their deadline, comparing codes, cancel
// at each step, the re-pairing rule and the texts of a failed pairing.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "tests/kit/model/model_fixture.h"

namespace marn::kit::model {
namespace {

using Flow = PairingFlow;

// Every failure of the flow shares one title, so a case needs to give just its text; comparing
// against this step checks the title as well.
Flow failed(std::string text) { return Flow{Flow::Failed{strings::L10n::pairFailedTitle(), std::move(text)}}; }

// The one computer that the fake announces in readyNearby(). Tests pass the same value to pair(),
// so its short id "k3" is known to the core, while a copy with another short id is answered with a
// refusal.
protocol::NearbyDevice studio() {
  protocol::NearbyDevice n{};
  n.shortId = "k3";
  n.name = "Studio";
  n.addresses = {"192.168.1.44:47470"};
  return n;
}

class PairingTest : public ModelTest {
protected:
  // Brings the model up with the given trusted devices and lets Studio appear nearby before the
  // test body starts. The settle() matters: without it the announcement could still be on its way
  // when the test acts.
  void readyNearby(std::vector<protocol::TrustedDevice> devices = {}) {
    // A scenario may run again on a fresh service.
    seenRequests_ = 0;
    ready(std::move(devices));
    service_->simulateNearby({studio()});
    settle();
    // Reading the requests marks them as seen, so the first requests() of a test lists just what
    // that test caused.
    requests();
  }
};

TEST_F(PairingTest, AddDeviceOpensThisComputerOnlyWhileChooseShows) {
  ready();
  model_->addDevice();
  settle();
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Choose{}});
  EXPECT_EQ(requests(), std::vector<std::string>{"open_pairing"});
  // The core chose its own length: the fake's is a minute.
  EXPECT_EQ(model_->pairingOpenUntil.get(), kStart + 60);

  // Once the sheet shows anything, adding or re-pairing changes nothing and sends nothing.
  model_->pasteInvitation();
  model_->addDevice();
  model_->pairAgain(device("d1", "Office"));
  settle();
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Paste{}});
  // A target left behind here would send the next pairing through "repair_device" instead of the
  // ordinary request, so the ignored pairAgain() must not set one.
  EXPECT_EQ(model_->repairTarget.get(), std::nullopt);
  EXPECT_TRUE(requests().empty());

  // An answer that comes after the user moved on leaves the window as it was.
  model_->endPairing();
  service_->hold("open_pairing");
  // With the answer held, this leaves the sheet on the choose step and the request open, which
  // gives pasteInvitation() room to move on before the core replies. The minute from the first
  // opening must be gone by the end as well, hence the empty value rather than kStart + 60.
  model_->addDevice();
  settle();
  model_->pasteInvitation();
  service_->release("open_pairing");
  settle();
  EXPECT_EQ(model_->pairingOpenUntil.get(), std::nullopt);
}

// The answer of "pair_with_nearby" before its events, and after them: both end in the same
// steps, and the pairing goes on to a trusted device.
TEST_F(PairingTest, JoiningANearbyComputerConvergesInEitherOrder) {
  // Both passes run the whole pairing, from the nearby computer to the trusted device. They differ
  // only in when the answer arrives, so everything after the inner block is checked alike for
  // both.
  for (const bool answerLast : {false, true}) {
    SCOPED_TRACE(answerLast ? "answer after the events" : "answer first");
    readyNearby();
    model_->addDevice();
    settle();
    // Holding keeps back only the answer: the core still does the work and its events still reach
    // the model. So run() below comes back with the joiner's step already shown but without an id.
    if (answerLast) service_->hold("pair_with_nearby");
    run(model_->pair(studio()));
    if (answerLast) {
      EXPECT_TRUE(model_->pairingStarting);
      EXPECT_EQ(model_->pairingID(), std::nullopt);
      // The joiner's updates are taken while the id is unknown.
      EXPECT_EQ(model_->pairing.get(), Flow{Flow::AwaitingApproval{}});
      service_->release("pair_with_nearby");
      settle();
    }
    EXPECT_EQ(model_->pairing.get(), Flow{Flow::AwaitingApproval{}});
    // The flag has to fall once the answer is in. While it is up and no id is known, the model
    // takes events of any pairing as possibly its own.
    EXPECT_FALSE(model_->pairingStarting);
    ASSERT_TRUE(model_->pairingID());
    const std::string id = *model_->pairingID();
    EXPECT_EQ(model_->pairingPeerInfo.get()->pairingId, id);
    EXPECT_EQ(model_->pairingPeer, "Studio");

    service_->simulatePeerApproved(id);
    settle();
    const auto* verify = model_->pairing.get()->get<Flow::Verify>();
    ASSERT_NE(verify, nullptr);
    EXPECT_FALSE(verify->confirmed);
    // Confirming takes both sides. This call only marks the verify step as confirmed; the done
    // step waits until the other computer has confirmed too, which the fake plays below.
    run(model_->confirmCode(true));
    EXPECT_TRUE(model_->pairing.get()->get<Flow::Verify>()->confirmed);
    service_->simulatePeerConfirmed(id);
    settle();
    const auto* done = model_->pairing.get()->get<Flow::Done>();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->device.peerName, "Studio");
    // Finishing also selects the new device, so the window behind the sheet already points at it
    // when the sheet closes.
    EXPECT_EQ(model_->selectedDevice.get(), done->device.deviceId);
    EXPECT_EQ(model_->pairingID(), id) << "kept until the sheet closes";

    // Closing after done leaves the core's window to run out by itself.
    model_->closePairing();
    settle();
    EXPECT_EQ(model_->pairing.get(), std::nullopt);
    EXPECT_EQ(model_->pairingID(), std::nullopt);
    const std::vector<std::string> asked = requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "close_pairing"), 0);
    // Called by hand so that the second pass begins on a fresh service. GoogleTest calls
    // TearDown() once more after the body, so the fixture's version has to bear being called
    // again.
    TearDown();
  }
}

TEST_F(PairingTest, FinishBeforeItsIdIsHeldAndOnlyItsOwnReplays) {
  readyNearby();
  // Set by hand, this stands for a request whose answer has not come: no id is known, yet finishes
  // may already arrive. It must be up before the events are emitted, or they would be dropped
  // instead of held.
  model_->pairingStarting = true;
  protocol::PairingFinished other{.pairingId = "p-other", .ok = false, .error = code("timeout")};
  protocol::PairingFinished own{.pairingId = "p-own", .ok = false, .error = code("pairing_rejected")};
  model_->pairing.set(Flow{Flow::Connecting{}});
  model_->pairingPeer = "Studio";
  emit({client::MarnEvent::PairingDone{other}});
  emit({client::MarnEvent::PairingDone{own}});
  settle();
  // Neither finish can be ruled out before the id is known, so both are kept and the step stays at
  // connecting. Until then isDevicePairing() also answers yes for a held id.
  EXPECT_EQ(model_->finishedEarly().size(), 2U);
  EXPECT_TRUE(model_->isDevicePairing("p-own"));
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Connecting{}});
  // Learning the id settles the held finishes: the one of "p-own" is applied as if it had just
  // arrived, and the rest are thrown away. So the sheet shows the rejection and not the timeout of
  // "p-other", although that one came first.
  model_->began("p-own");
  EXPECT_TRUE(model_->finishedEarly().empty());
  // U+2068 and U+2069 are the Unicode marks that isolate a piece of text. The model puts them
  // around a peer's name so that a name written right to left cannot reorder the sentence around
  // it.
  EXPECT_EQ(model_->pairing.get(), failed(strings::L10n::enterRejected("\u2068Studio\u2069")));
  EXPECT_TRUE(model_->isDevicePairing("p-own"));
  EXPECT_FALSE(model_->isDevicePairing("p-other"));

  // Without a request under way, a finish without a followed id is nobody's.
  model_->endPairing();
  model_->pairing.set(Flow{Flow::Connecting{}});
  emit({client::MarnEvent::PairingDone{own}});
  settle();
  EXPECT_TRUE(model_->finishedEarly().empty());
  EXPECT_FALSE(model_->isDevicePairing("p-own"));
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Connecting{}});
  // Another id than the followed one, or a closed sheet, changes nothing either.
  setPairingID(*model_, "p-mine");
  emit({client::MarnEvent::PairingDone{own}});
  settle();
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Connecting{}});
  // The id matches this time, so only the closed sheet can keep the timeout from showing. A finish
  // never opens the sheet again.
  model_->pairing.set(std::nullopt);
  emit({client::MarnEvent::PairingDone{
      protocol::PairingFinished{.pairingId = "p-mine", .ok = false, .error = code("timeout")}}});
  settle();
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
}

TEST_F(PairingTest, JoinFailures) {
  readyNearby();
  // A refused request brings no events, so the failed step has to come from the answer alone.
  service_->refuseNext("pair_with_nearby", code("pairing_closed"));
  run(model_->pair(studio()));
  EXPECT_FALSE(model_->pairingStarting);
  EXPECT_EQ(model_->pairing.get(), failed(strings::L10n::errorPairingClosed()));

  model_->endPairing();
  protocol::NearbyDevice gone = studio();
  // No nearby computer has this short id, so the core refuses. The name is changed too, to show
  // that the text takes it from the device passed to pair().
  gone.shortId = "zz";
  gone.name = "Attic";
  run(model_->pair(gone));
  // The fake's "not_found" is no code of the table: the secure-connection text, named.
  EXPECT_EQ(model_->pairing.get(), failed(strings::L10n::errorSecure("\u2068Attic\u2069")));
  EXPECT_EQ(model_->problem.get(), std::nullopt) << "pairing failures stay in the sheet";
}

// Each case sets the step, the followed id and the starting flag, then sends one update. An open
// sheet takes a joiner's update if its id is the followed one, or if no id is known and a request
// is under way. A closed sheet takes it with nothing started: the same update that opens the sheet
// at connecting leaves an open choose step alone.
TEST_F(PairingTest, JoinerUpdatesTable) {
  ready();
  struct Case {
    const char* name;
    std::optional<Flow> step;
    std::optional<std::string> followed;
    bool starting;
    protocol::PairingUpdate update;
    std::optional<Flow> after;
  };
  const Flow choose{Flow::Choose{}}, connecting{Flow::Connecting{}}, awaiting{Flow::AwaitingApproval{}};
  const Flow paste{Flow::Paste{}}, entry{Flow::EnterCode{}}, code6{Flow::Code{"123", kStart, 60}};
  // The update's state must also fit the step shown. "connecting" replaces the closed sheet or the
  // choose step but not the paste step, where the user may be typing; "awaiting_pairing_approval"
  // replaces paste, entry and connecting, but not a shown code.
  const Case cases[] = {
      {"inviter ignored", choose, std::nullopt, true, {"p1", "connecting", "inviter", {}}, choose},
      {"no role ignored", choose, std::nullopt, true, {"p1", "connecting", std::nullopt, {}}, choose},
      {"closed sheet opens", std::nullopt, std::nullopt, false, {"p1", "connecting", "joiner", {}}, connecting},
      {"choose moves", choose, std::nullopt, true, {"p1", "connecting", "joiner", {}}, connecting},
      {"open sheet, nothing started", choose, std::nullopt, false, {"p1", "connecting", "joiner", {}}, choose},
      {"other id", choose, "p2", false, {"p1", "connecting", "joiner", {}}, choose},
      {"own id", choose, "p1", false, {"p1", "connecting", "joiner", {}}, connecting},
      {"connecting over paste stays", paste, std::nullopt, true, {"p1", "connecting", "joiner", {}}, paste},
      {"approval over paste", paste, std::nullopt, true, {"p1", "awaiting_pairing_approval", "joiner", {}}, awaiting},
      {"approval over entry", entry, std::nullopt, true, {"p1", "awaiting_pairing_approval", "joiner", {}}, awaiting},
      {"approval over connecting",
       connecting,
       "p1",
       false,
       {"p1", "awaiting_pairing_approval", "joiner", {}},
       awaiting},
      {"approval over a code stays", code6, "p1", false, {"p1", "awaiting_pairing_approval", "joiner", {}}, code6},
      {"verifying changes nothing",
       connecting,
       "p1",
       false,
       {"p1", "verifying_device_identity", "joiner", {}},
       connecting},
  };
  for (const Case& c : cases) {
    // Ending first clears what the case before left behind. It has to come before the lines below,
    // because it would wipe the id they set.
    model_->endPairing();
    model_->pairing.set(c.step);
    setPairingID(*model_, c.followed);
    model_->pairingStarting = c.starting;
    emit({client::MarnEvent::PairingUpdated{c.update}});
    settle();
    EXPECT_EQ(model_->pairing.get(), c.after) << c.name;
  }
}

TEST_F(PairingTest, RequestsTheirNotificationAndDeadline) {
  ready();
  model_->addDevice();
  settle();
  // U+202E is the right-to-left override. The other computer picks its own name, and with this
  // character in it the text after it would be drawn backwards, so the notification must leave it
  // out.
  const std::string first = service_->simulatePairingRequest("Kitchen \u202Emac", "macos", "lan");
  settle();
  const auto* shown = model_->pairing.get()->get<Flow::Request>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->request.pairingId, first);
  // The deadline counts from the arrival, using the window that the request itself carries, and
  // not a length fixed in the model.
  EXPECT_EQ(shown->deadline, kStart + static_cast<double>(shown->request.approvalWindowSecs));
  EXPECT_EQ(model_->pairingID(), first);
  ASSERT_EQ(notifier_->posted.size(), 1U);
  EXPECT_EQ(notifier_->posted[0].kind, MarnNotification::Kind::pairingRequest);
  EXPECT_EQ(notifier_->posted[0].subject, first);
  EXPECT_EQ(notifier_->posted[0].text.find("\u202E"), std::string::npos);

  // A second request while one is answered is dropped, its notification too.
  service_->simulatePairingRequest("Attic", "linux", "lan");
  settle();
  EXPECT_EQ(model_->pairing.get()->get<Flow::Request>()->request.pairingId, first);
  EXPECT_EQ(notifier_->posted.size(), 1U);

  // Its deadline ends the pairing, but only while the model follows that request.
  const double deadline = model_->pairing.get()->get<Flow::Request>()->deadline;
  setPairingID(*model_, "p-else");
  // The clock stands exactly on the deadline for both ticks, and only the followed id differs
  // between them. The first tick shows that a foreign id protects the request; the second shows
  // that reaching the deadline is enough, without going past it.
  clock_->advance(std::chrono::seconds(static_cast<long>(deadline - kStart)));
  model_->tick();
  EXPECT_TRUE(model_->pairing.get()->get<Flow::Request>());
  setPairingID(*model_, first);
  model_->tick();
  EXPECT_EQ(model_->pairing.get(), std::nullopt);

  // Over any other step, a request takes the sheet.
  model_->pairing.set(Flow{Flow::Code{"123", kStart, 60}});
  const std::string third = service_->simulatePairingRequest("Garage", "linux", "code");
  settle();
  EXPECT_EQ(model_->pairing.get()->get<Flow::Request>()->request.pairingId, third);
}

TEST_F(PairingTest, AnsweringRequests) {
  ready();
  service_->simulatePairingRequest("Kitchen", "macos", "lan");
  settle();
  requests();
  // Declining closes the sheet before the core is asked; its finish then finds nothing.
  service_->hold("approve_pairing");
  // The core's answer is held, so the closed sheet checked next can only be the model's own doing.
  run(model_->answerRequest(false));
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
  service_->release("approve_pairing");
  settle();
  EXPECT_EQ(model_->pairing.get(), std::nullopt);

  // A failed decline shows nothing; a failed approval shows that nobody answered in time.
  service_->simulatePairingRequest("Kitchen", "macos", "lan");
  settle();
  service_->refuseNext("approve_pairing", code("not_found"));
  run(model_->answerRequest(false));
  EXPECT_EQ(model_->pairing.get(), std::nullopt);
  service_->simulatePairingRequest("Kitchen", "macos", "lan");
  settle();
  service_->refuseNext("approve_pairing", code("not_found"));
  run(model_->answerRequest(true));
  // The same refusal, "not_found", that stayed silent after declining is shown here, because the
  // user is waiting for something to happen. The name comes from the request.
  EXPECT_EQ(model_->pairing.get(), failed(strings::L10n::enterNoAnswer("\u2068Kitchen\u2069")));
  // Not a request step: nothing is sent.
  requests();
  run(model_->answerRequest(true));
  EXPECT_TRUE(requests().empty());

  // An approval waits for the verify step; after saying that the codes differ, the finish
  // that follows tells that they did not match, whatever its code.
  model_->endPairing();
  service_->simulatePairingRequest("Kitchen", "macos", "lan");
  settle();
  run(model_->answerRequest(true));
  ASSERT_NE(model_->pairing.get()->get<Flow::Verify>(), nullptr);
  run(model_->confirmCode(false));
  EXPECT_TRUE(model_->saidDifferent);
  // What the user said outranks the error code of the finish, so the text is the one for codes
  // that did not match.
  EXPECT_EQ(model_->pairing.get(), failed(strings::L10n::pairFailedText()));
}

TEST_F(PairingTest, ConfirmingWhileTheAnswerIsHeldAndItsFailure) {
  ready();
  protocol::PairingVerify v{};
  v.pairingId = "p9";
  v.peerName = "Loft";
  v.code = "736015";
  for (const bool matches : {true, false}) {
    model_->endPairing();
    // The sheet is on the entry step with an old error, no id is followed and no request is under
    // way. A verify event still takes the sheet, and the failure below shows that the peer's name
    // is taken from it.
    model_->pairing.set(Flow{Flow::EnterCode{"typed wrong", std::nullopt}});
    emit({client::MarnEvent::PairingVerifying{v}});
    settle();
    EXPECT_EQ(model_->pairing.get(), (Flow{Flow::Verify{v, model_->now(), false}}));
    service_->hold("confirm_pairing");
    run(model_->confirmCode(matches));
    // Matching shows at once; differing keeps the step as it was.
    EXPECT_EQ(model_->pairing.get(), (Flow{Flow::Verify{v, model_->now(), matches}})) << matches;
    EXPECT_EQ(model_->saidDifferent, !matches);
    // The fake knows no pairing "p9": the answer is a refusal, whatever was said.
    service_->release("confirm_pairing");
    settle();
    // The text is the same for both answers. After saying that the codes differ, a refused request
    // still gives the secure-connection text, unlike a finish, which would then tell that the
    // codes did not match.
    EXPECT_EQ(model_->pairing.get(), failed(strings::L10n::errorSecure("\u2068Loft\u2069"))) << matches;
  }
}

TEST_F(PairingTest, CancelAtEachStep) {
  ready();
  struct Case {
    const char* name;
    std::optional<Flow> step;
    std::optional<std::string> id;
    bool madeCode;
    std::vector<std::string> sent;
  };
  const std::vector<std::string> none;
  // What is sent depends on how far the pairing got. Choose and invitation close the window; a
  // code, request, verify or approval step with an id cancels that pairing; connecting with a code
  // made but no id can only withdraw the code. Failed, done and entry send nothing, even with an
  // id set.
  const Case cases[] = {
      {"closed", std::nullopt, "p1", true, none},
      {"choose", Flow{Flow::Choose{}}, std::nullopt, false, {"close_pairing"}},
      {"invitation", Flow{Flow::Invitation{"marn1.x", kStart + 60}}, "p1", false, {"close_pairing"}},
      {"code with id", Flow{Flow::Code{"123", kStart + 60, 60}}, "p1", true, {"cancel_pairing"}},
      {"request",
       Flow{Flow::Request{protocol::PairingRequest{.pairingId = "p1"}, kStart + 60}},
       "p1",
       false,
       {"cancel_pairing"}},
      {"verify",
       Flow{Flow::Verify{protocol::PairingVerify{.pairingId = "p1"}, kStart, false}},
       "p1",
       false,
       {"cancel_pairing"}},
      {"awaiting approval", Flow{Flow::AwaitingApproval{}}, "p1", false, {"cancel_pairing"}},
      {"connecting, code made, no id", Flow{Flow::Connecting{}}, std::nullopt, true, {"cancel_pairing_code"}},
      {"connecting, nothing known", Flow{Flow::Connecting{}}, std::nullopt, false, none},
      {"failed", failed("x"), "p1", true, none},
      {"done", Flow{Flow::Done{device("d1", "Office")}}, "p1", false, none},
      {"entry", Flow{Flow::EnterCode{}}, "p1", false, none},
  };
  for (const Case& c : cases) {
    model_->pairing.set(c.step);
    setPairingID(*model_, c.id);
    model_->madeCode = c.madeCode;
    // Set anew for each case, so that the check below proves the target is dropped at every step,
    // including those that send nothing.
    model_->repairTarget.set("d1");
    run(model_->cancelPairing());
    EXPECT_EQ(model_->pairing.get(), std::nullopt) << c.name;
    EXPECT_EQ(model_->repairTarget.get(), std::nullopt) << c.name;
    EXPECT_FALSE(model_->madeCode) << c.name;
    EXPECT_EQ(requests(), c.sent) << c.name;
  }
}

TEST_F(PairingTest, PairingAgainGoesThroughRepairAndEndsWithTheTarget) {
  const protocol::TrustedDevice office = device("d1", "Office");
  readyNearby({office});
  preferences_->setServiceNoticeShown(true);
  // Sets the target and shows the choose step. While the target stays set, each way of pairing
  // tried below sends "repair_device" in place of its own request, and sends it once.
  model_->pairAgain(office);
  EXPECT_EQ(model_->repairTarget.get(), "d1");
  EXPECT_EQ(model_->repairDevice()->deviceId, "d1");
  EXPECT_EQ(model_->pairing.get(), Flow{Flow::Choose{}});
  settle();
  EXPECT_TRUE(requests().empty()) << "the choose step opens this computer itself";

  model_->waitToBePaired();
  settle();
  EXPECT_EQ(requests(), std::vector<std::string>{"repair_device"});
  EXPECT_EQ(model_->pairingOpenUntil.get(), kStart + 60);

  run(model_->generateCode());
  EXPECT_EQ(requests(), std::vector<std::string>{"repair_device"});
  EXPECT_TRUE(model_->pairing.get()->get<Flow::Code>());

  model_->enterCode();
  run(model_->submitCode(simulated::FakeMarnService::validCode));
  EXPECT_EQ(requests(), std::vector<std::string>{"repair_device"});

  model_->pasteInvitation();
  run(model_->submitInvitation("192.168.1.44:47470"));
  EXPECT_EQ(requests(), std::vector<std::string>{"repair_device"});

  // The step is put back by hand, which leaves the target alone. That is why joining Studio still
  // goes through the repair request.
  model_->pairing.set(Flow{Flow::Choose{}});
  run(model_->pair(studio()));
  EXPECT_EQ(requests(), std::vector<std::string>{"repair_device"});
  const std::string id = *model_->pairingID();
  service_->simulatePeerApproved(id);
  settle();
  run(model_->confirmCode(true));
  service_->simulatePeerConfirmed(id);
  settle();
  ASSERT_TRUE(model_->pairing.get()->get<Flow::Done>());
  // The target ends with the done step, before the sheet closes, although the followed id is kept
  // until then.
  EXPECT_EQ(model_->repairTarget.get(), std::nullopt);
}

TEST_F(PairingTest, ProblemTexts) {
  ready();
  struct Case {
    const char* code;
    std::optional<std::string> peer;
    bool madeCode;
    bool saidDifferent;
    std::string text;
  };
  // Stands in for a peer whose name is not known. Being the app's own wording, it carries no
  // isolating marks.
  const std::string other = strings::L10n::pairOtherComputer();
  const std::string minute = strings::Texts::duration(60);
  // The first two rows show that saidDifferent wins over any code. Then the text depends on who is
  // known: a "timeout" names Loft as not answering, but with a made code and no peer it says that
  // the invitation expired. An unknown code ends in the no-path text when a code was made and
  // nobody joined.
  const Case cases[] = {
      {"code_unavailable", "Loft", false, true, strings::L10n::pairFailedText()},
      {"timeout", std::nullopt, true, true, strings::L10n::pairFailedText()},
      {"pairing_rejected", "Loft", false, false, strings::L10n::enterRejected("\u2068Loft\u2069")},
      {"declined", std::nullopt, false, false, strings::L10n::enterRejected(other)},
      {"declined", std::nullopt, true, false, strings::L10n::errorInvitationExpired()},
      {"pairing_rejected", std::nullopt, true, false, strings::L10n::errorInvitationExpired()},
      {"timeout", "Loft", false, false, strings::L10n::enterNoAnswer("\u2068Loft\u2069")},
      {"timeout", std::nullopt, true, false, strings::L10n::errorInvitationExpired()},
      {"cancelled_by_peer", "Loft", false, false, strings::L10n::errorPairingCancelled("\u2068Loft\u2069")},
      {"cancelled_by_peer", std::nullopt, true, false, strings::L10n::pairFailedText()},
      {"connection_lost", std::nullopt, true, false, strings::L10n::pairFailedText()},
      {"cancelled", std::nullopt, true, false, strings::L10n::pairFailedText()},
      {"rate_limited", "Loft", false, false, strings::L10n::errorPairingTooManyAttempts(minute)},
      {"pairing_closed", "Loft", false, false, strings::L10n::errorPairingClosed()},
      {"wrong_purpose", "Loft", false, false, strings::L10n::guestWrongPurpose()},
      {"unreachable", "Loft", false, false, strings::L10n::errorPairingNoPath()},
      {"pairing_service_unavailable", "Loft", false, false, strings::L10n::errorServiceUnreachable()},
      {"pairing_service_off", std::nullopt, true, false, strings::L10n::errorServiceUnreachable()},
      {"wrong_code", "Loft", false, false, strings::L10n::macCodeWrong()},
      {"code_unavailable", "Loft", false, false, strings::L10n::errorCodeInvalid()},
      {"code_expired", "Loft", false, false, strings::L10n::errorCodeInvalid()},
      {"invalid_code", "Loft", false, false, strings::L10n::errorCodeInvalid()},
      {"version_unsupported", "Loft", false, false, strings::L10n::errorVersion("\u2068Loft\u2069")},
      {"version_unsupported", std::nullopt, true, false, strings::L10n::errorVersion("")},
      {"internal", "Loft", false, false, strings::L10n::errorSecure("\u2068Loft\u2069")},
      {"internal", std::nullopt, false, false, strings::L10n::errorSecure(other)},
      {"something_new", std::nullopt, true, false, strings::L10n::errorPairingNoPath()},
  };
  for (const Case& c : cases) {
    // All three fields are set in each round, since pairingProblem() reads them beside the error
    // code and a value left from the case before would change the text.
    model_->pairingPeer = c.peer;
    model_->madeCode = c.madeCode;
    model_->saidDifferent = c.saidDifferent;
    const Flow::Failed problem = model_->pairingProblem(code(c.code));
    EXPECT_EQ(problem.title, strings::L10n::pairFailedTitle()) << c.code;
    // Several cases share an error code, so the message adds the peer and both flags to tell them
    // apart.
    EXPECT_EQ(problem.text, c.text) << c.code << " " << c.peer.value_or("-") << c.madeCode << c.saidDifferent;
  }
}

TEST_F(PairingTest, FinishRulesOverTheCodeSteps) {
  ready();
  struct Case {
    const char* name;
    Flow step;
    bool madeCode;
    std::optional<std::string> peer;
    std::optional<protocol::MarnError> error;
    Flow after;
    bool keepsId;
  };
  // The code still has a minute to run, so where it expires below, the event does it and not the
  // clock.
  const Flow code6{Flow::Code{"123", kStart + 60, 60}};
  const Flow lost{Flow::CodeExpired{}};
  // The id is dropped where the user can try again from the step shown, that is, the lost code and
  // the entry step. It is kept after a failure, and when the finish of an own withdrawal changes
  // nothing. "cancelled" means such a withdrawal only over a code or a lost code; over connecting
  // it is a failure, worded by whether a peer was joined or a code made.
  const Case cases[] = {
      {"code expires", code6, true, std::nullopt, code("code_expired"), lost, false},
      {"own withdrawal over the code", code6, true, std::nullopt, code("cancelled"), code6, true},
      {"own withdrawal over the lost code", lost, true, std::nullopt, code("cancelled"), lost, true},
      {"cancelled over connecting after a join", Flow{Flow::Connecting{}}, false, "Studio", code("cancelled"),
       failed(strings::L10n::errorPairingCancelled("\u2068Studio\u2069")), true},
      {"cancelled over connecting after making a code", Flow{Flow::Connecting{}}, true, std::nullopt, code("cancelled"),
       failed(strings::L10n::pairFailedText()), true},
      {"code unavailable", Flow{Flow::Connecting{}}, false, std::nullopt, code("code_unavailable"),
       Flow{Flow::EnterCode{strings::L10n::errorCodeInvalid(), std::nullopt}}, false},
      {"no error at all", Flow{Flow::Connecting{}}, false, "Studio", std::nullopt,
       failed(strings::L10n::errorSecure("\u2068Studio\u2069")), true},
  };
  for (const Case& c : cases) {
    model_->endPairing();
    model_->pairing.set(c.step);
    setPairingID(*model_, "p1");
    model_->madeCode = c.madeCode;
    model_->pairingPeer = c.peer;
    // Sent straight to the model with the followed id, so the rules are tested without the fake's
    // own course of a pairing. A finish without an error still has to show a failure, and falls
    // back to the secure-connection text.
    emit({client::MarnEvent::PairingDone{protocol::PairingFinished{.pairingId = "p1", .ok = false, .error = c.error}}});
    settle();
    EXPECT_EQ(model_->pairing.get(), c.after) << c.name;
    EXPECT_EQ(model_->pairingID().has_value(), c.keepsId) << c.name;
  }
}

}  // namespace
}  // namespace marn::kit::model
