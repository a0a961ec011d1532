// Simulated pairing: the window, the four ways of joining, being asked, codes, approval,
// confirmation, cancelling and finishing with re-pairing.
#include <gtest/gtest.h>

#include "tests/kit/simulated/fake_fixture.h"

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;

// Each opening replaces the window before it, so the cases can run on one service without closing
// in between.
TEST_F(FakeServiceTest, PairingWindowLengths) {
  demo();
  // Each pair is the length asked for and the length given. No value gives 60, 5 is raised to 10,
  // 3600 is cut to 600, and 10 passes unchanged as the lower bound.
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {std::nullopt, 60}, {5, 10}, {10, 10}, {3600, 600}};
  for (const auto& [asked, given] : cases) {
    EXPECT_EQ(value(service_->openPairing(asked)), given);
    EXPECT_EQ(events().back().get<client::MarnEvent::StatusChanged>()->status.pairingOpenSecs, given);
  }
  // Making an invitation opens the window as well, which is why the status below reports the same
  // 30 seconds.
  protocol::InvitationResult invitation = value(service_->createInvitation(30, std::nullopt));
  EXPECT_EQ(invitation.seconds, 30);
  EXPECT_EQ(invitation.invitation.size(), 174u);
  EXPECT_TRUE(invitation.invitation.starts_with("marn1."));
  EXPECT_EQ(value(service_->status()).pairingOpenSecs, 30);
  EXPECT_EQ(outcome(service_->closePairing()), "done");
  EXPECT_FALSE(value(service_->status()).pairingOpenSecs);
  // One status line is from the invitation and one from closing. The loop above has read its own
  // events, and asking for the status yields none.
  EXPECT_EQ(lines(), (Strings{"status", "status"}));
}

TEST_F(FakeServiceTest, JoiningChecksWhatWasTyped) {
  demo();
  const std::string invitation = value(service_->createInvitation(std::nullopt, std::nullopt)).invitation;
  struct Case {
    const char* name;
    // The call is held as a function and not as a started operation, so it is made when its case
    // runs and the cases act on the service in table order.
    std::function<client::MarnService::Call<std::string>(client::MarnService&)> op;
    const char* outcome;
  };
  const std::string split = invitation.substr(0, 40) + "\n  " + invitation.substr(40);
  // The prefix must be in lower case, and 14 characters after it are too few, while the 20 in the
  // autoplay test below are enough. White space inside an invitation is ignored, so one broken
  // over two lines still pairs.
  const Case cases[] = {
      {"invitation split", [&](client::MarnService& s) { return s.pairWithInvitation(split); }, "done"},
      {"capital prefix", [](client::MarnService& s) { return s.pairWithInvitation("MARN1.aaaaaaaaaaaaaaaaaa"); },
       "invalid_request / not an invitation"},
      {"too short", [](client::MarnService& s) { return s.pairWithInvitation("marn1.12345678901234"); },
       "invalid_request / not an invitation"},
      {"no port", [](client::MarnService& s) { return s.pairWithAddress({"192.168.1.61"}); },
       "invalid_request / not an address with a port"},
      {"no address", [](client::MarnService& s) { return s.pairWithAddress({}); },
       "invalid_request / not an address with a port"},
      {"address", [](client::MarnService& s) { return s.pairWithAddress({"10.0.0.7:47470"}); }, "done"},
      {"not nearby", [](client::MarnService& s) { return s.pairWithNearby("zzzz"); }, "not_found / not nearby"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.op(*service_)), c.outcome);
  }
  // Nearby devices are found even while nothing is looked for.
  value(service_->updateSettings({.lanVisible = false}));
  lines();
  // The two accepted rows of the table took p1 and p2. The refused ones took no id, unlike refused
  // guest joins, so this pairing is p3.
  EXPECT_EQ(value(service_->pairWithNearby("q4tzk2ma")), "p3");
  std::vector<client::MarnEvent> got = events();
  ASSERT_EQ(got.size(), 3u);
  const protocol::PairingPeer& peer = got[1].get<client::MarnEvent::PairingPeerSeen>()->peer;
  EXPECT_EQ(peer.peerName, "Living Room Mac");
  EXPECT_EQ(peer.peerOs, "macos");
  EXPECT_EQ(peer.role, "joiner");
  EXPECT_EQ(peer.entry, "lan");
  EXPECT_EQ(line(got[2]), "pairing_updated p3 awaiting_pairing_approval");
}

// The peer's approval and confirmation come from the clock here; the user's confirmation is the
// one step the test must supply.
TEST_F(FakeServiceTest, JoinerPairingPlaysThroughWithAutoplay) {
  demo(true);
  const std::string id = value(service_->pairWithInvitation("marn1." + std::string(20, 'a')));
  EXPECT_EQ(lines(), (Strings{"pairing_updated p1 connecting", "pairing_peer p1",
                              "pairing_updated p1 awaiting_pairing_approval"}));
  // Approving belongs to the inviting side, so for a joiner the id is answered as unknown although
  // the pairing is running.
  EXPECT_EQ(outcome(service_->approvePairing(id, true)), "not_found / no such pairing");
  EXPECT_EQ(outcome(service_->confirmPairing(id, true)), "invalid_request / nothing to confirm yet");
  advance(1.5);
  EXPECT_EQ(lines(), (Strings{"pairing_updated p1 verifying_device_identity", "pairing_verify p1 736015"}));
  EXPECT_EQ(outcome(service_->confirmPairing(id, true)), "done");
  // The peer confirms 1.2 seconds after the user. At 1.1 seconds nothing has happened yet, and at
  // 1.3 the pairing is complete.
  advance(1.1);
  EXPECT_TRUE(lines().empty());
  advance(0.2);
  std::vector<client::MarnEvent> got = events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(line(got[0]), "pairing_updated p1 completed");
  const protocol::PairingFinished& finished = got[1].get<client::MarnEvent::PairingDone>()->finished;
  ASSERT_TRUE(finished.device);
  EXPECT_EQ(finished.device->peerName, "Garden Office");
  // The pairing time is the moment of the peer's confirmation, 1.5 + 1.2 = 2.7 seconds after the
  // start, and not the 2.8 the clock has reached by now.
  EXPECT_NEAR(finished.device->pairedAt.value_or(0), kStart + 2.7, 1e-3);
  EXPECT_FALSE(finished.replacedDeviceId);
  // The demo begins with three trusted devices, and a new one is added at the end of the list.
  EXPECT_EQ(line(got[2]), "devices 4");
  EXPECT_EQ(value(service_->devices()).back().peerName, "Garden Office");
}

TEST_F(FakeServiceTest, PeerConfirmingFirstCompletesOnTheUsersConfirmation) {
  demo();
  const std::string id = value(service_->pairWithAddress({"192.168.1.61:47470"}));
  // Approval has to come before confirmation, since it is what brings the pairing to the point
  // where there is a code to confirm.
  service_->simulatePeerApproved(id);
  service_->simulatePeerConfirmed(id);
  lines();
  // With the peer's confirmation already in, the user's completes the pairing inside this call, so
  // no time has to pass.
  EXPECT_EQ(outcome(service_->confirmPairing(id, true)), "done");
  EXPECT_EQ(lines(), (Strings{"pairing_updated p1 completed", "pairing_finished p1 ok", "devices 4"}));
  // A second pairing with the same peer leaves one record, at the end.
  const std::string again = value(service_->pairWithAddress({"192.168.1.62:47470"}));
  service_->simulatePeerApproved(again);
  value(service_->confirmPairing(again, true));
  // This time the peer confirms last. Either order completes the pairing, and the second
  // confirmation to arrive is the one that does it.
  service_->simulatePeerConfirmed(again);
  std::vector<protocol::TrustedDevice> all = value(service_->devices());
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().addresses, Strings{"192.168.1.62:47470"});
}

TEST_F(FakeServiceTest, InviterPairing) {
  demo(true);
  const std::string code = value(service_->createPairingCode());
  // A request by code takes over the pairing that was opened when the code was shown, so it
  // returns the same id. The lan request further down has no such pairing behind it.
  const std::string id = service_->simulatePairingRequest("Visitor", "linux", "code");
  EXPECT_EQ(id, code);
  std::vector<client::MarnEvent> got = events();
  // The five events are those of showing the code and of the request together; the code is the
  // second and the request the last. The indexes below depend on that order.
  ASSERT_EQ(got.size(), 5u);
  const protocol::PairingCode& offered = got[1].get<client::MarnEvent::PairingCodeMade>()->code;
  EXPECT_EQ(offered.code, FakeMarnService::validCode);
  EXPECT_EQ(offered.link, "ondrix-marn:pair#605274H3WT9CKPV");
  EXPECT_EQ(offered.seconds, 60);
  const protocol::PairingRequest& request = got[4].get<client::MarnEvent::PairingRequested>()->request;
  // A request that came by code carries no address. The lan request below does carry one.
  EXPECT_FALSE(request.remoteAddress);
  EXPECT_FALSE(request.path);
  EXPECT_EQ(request.approvalWindowSecs, 60);
  // The request has used up the code, so there is none left to withdraw, though the pairing itself
  // goes on.
  EXPECT_EQ(outcome(service_->cancelPairingCode()), "not_found / no code is active");
  EXPECT_EQ(outcome(service_->approvePairing(id, true)), "done");
  EXPECT_EQ(lines(), (Strings{"pairing_updated p1 verifying_device_identity", "pairing_verify p1 736015"}));
  value(service_->confirmPairing(id, true));
  // The peer's confirmation follows the user's by 1.2 seconds; the one scheduled when the
  // code was shown then finds the pairing over.
  advance(1.15);
  EXPECT_TRUE(lines().empty());
  // Together with the 1.15 seconds above this makes 1.25, just past the peer's confirmation at
  // 1.2.
  advance(0.1);
  EXPECT_EQ(lines(), (Strings{"pairing_updated p1 completed", "pairing_finished p1 ok", "devices 4"}));
  advance(1);
  EXPECT_TRUE(lines().empty());

  const std::string lan = service_->simulatePairingRequest("Other", "windows", "lan");
  // The events are a temporary that lives to the end of this statement, so the pointer taken from
  // it must not be kept.
  EXPECT_EQ(events().back().get<client::MarnEvent::PairingRequested>()->request.remoteAddress, "192.168.1.61:47470");
  EXPECT_EQ(outcome(service_->approvePairing(lan, false)), "done");
  EXPECT_EQ(lines(), (Strings{"pairing_updated " + lan + " failed",
                              "pairing_finished " + lan + " pairing_rejected / rejected here"}));
}

TEST_F(FakeServiceTest, TypedCodes) {
  demo();
  EXPECT_EQ(value(service_->pairWithCode("605274 h3w t9c kpv")), "p1");
  EXPECT_EQ(lines().front(), "pairing_updated p1 connecting");
  // The last character differs from the valid code. It still has the form of a code, so the call
  // succeeds, takes an id and fails through an event, whereas a malformed code is refused by the
  // call itself.
  EXPECT_EQ(value(service_->pairWithCode("605274-H3W-T9C-KPX")), "p2");
  EXPECT_EQ(lines(), (Strings{"pairing_updated p2 connecting", "pairing_finished p2 wrong_code / wrong_code"}));
  // After these five malformed attempts the next one is rate limited, and from then on the right
  // code is turned away too.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outcome(service_->pairWithCode("12")), "invalid_code / not a pairing code");
  EXPECT_EQ(outcome(service_->pairWithCode("12")), "rate_limited / too many attempts");
  EXPECT_EQ(outcome(service_->pairWithCode(FakeMarnService::validCode)), "rate_limited / too many attempts");
  value(service_->updateSettings({.pairingServiceEnabled = false}));
  // The same code now gets a different refusal, which shows that the pairing service setting is
  // checked before the attempt limit.
  EXPECT_EQ(outcome(service_->pairWithCode(FakeMarnService::validCode)),
            "pairing_service_off / the pairing service is off");
  EXPECT_EQ(outcome(service_->createPairingCode()), "pairing_service_off / the pairing service is off");

  // A fresh demo starts the ids at p1 again and forgets the attempts counted above.
  demo();
  // The outcome set here wins over the code, so even the valid one ends as expired.
  service_->setCodeOutcome("code_expired");
  EXPECT_EQ(value(service_->pairWithCode(FakeMarnService::validCode)), "p1");
  EXPECT_EQ(lines().back(), "pairing_finished p1 code_expired / code_expired");
}

TEST_F(FakeServiceTest, OfferedCodesEndThreeWays) {
  demo();
  value(service_->createPairingCode());
  // A second code may be asked for while the first is showing. Withdrawing then ends the second
  // one, and no line for the first follows.
  const std::string second = value(service_->createPairingCode());
  lines();
  EXPECT_EQ(outcome(service_->cancelPairingCode()), "done");
  EXPECT_EQ(lines(), Strings{"pairing_finished " + second + " cancelled / withdrawn"});
  // With no code showing, expiry has nothing to end and yields no event.
  service_->simulateCodeExpired();
  EXPECT_TRUE(lines().empty());
  const std::string third = value(service_->createPairingCode());
  lines();
  service_->simulateCodeExpired();
  EXPECT_EQ(lines(), Strings{"pairing_finished " + third + " code_expired / nobody entered the code"});
  const std::string fourth = value(service_->createPairingCode());
  lines();
  // Cancelling by the pairing's id does the same as cancelPairingCode, down to the message, and
  // afterwards the id is gone.
  EXPECT_EQ(outcome(service_->cancelPairing(fourth)), "done");
  EXPECT_EQ(lines(), Strings{"pairing_finished " + fourth + " cancelled / withdrawn"});
  EXPECT_EQ(outcome(service_->cancelPairing(fourth)), "not_found / no such pairing");
}

TEST_F(FakeServiceTest, EndingAPairingEarly) {
  demo();
  const std::string mismatched = value(service_->pairWithAddress({"10.0.0.1:1"}));
  // Saying that the codes differ is accepted even before the peer has approved, while a positive
  // confirmation at that point is refused as too early.
  EXPECT_EQ(outcome(service_->confirmPairing(mismatched, false)), "done");
  const std::string cancelled = value(service_->pairWithAddress({"10.0.0.1:1"}));
  EXPECT_EQ(outcome(service_->cancelPairing(cancelled)), "done");
  const std::string ended = value(service_->pairWithAddress({"10.0.0.1:1"}));
  lines();
  service_->simulatePeerEnded(ended, "timed_out");
  // The first ending stands. This second one finds the pairing over and adds no event, so its
  // reason never shows.
  service_->simulatePeerEnded(ended, "again");
  EXPECT_EQ(lines(), (Strings{"pairing_updated p3 failed", "pairing_finished p3 timed_out / timed_out"}));
  EXPECT_EQ(value(service_->devices()).size(), 3u);
  // The log holds what a client asked for: the simulate calls and the reading of the device list
  // leave no entry.
  EXPECT_EQ(service_->calls(), (Strings{"pair_with_address", "confirm_pairing:false", "pair_with_address",
                                        "cancel_pairing", "pair_with_address"}));
}

TEST_F(FakeServiceTest, RepairingMovesOpenTransfersToTheNewKey) {
  demo();
  protocol::TrustedDevice office = deviceNamed("Office PC");
  // The device gets a name of its own first, so that the end of the test can show the name moving
  // to the new record.
  value(service_->renameDevice(office.deviceId, "Desk"));
  // The new pairing is tied to the old device from here on, and that tie is what lets its
  // completion replace the record and not add a fourth.
  const std::string id =
      value(service_->repairDevice(office.deviceId, {protocol::RepairWay::Code{FakeMarnService::validCode}}))
          .pairingId.value();
  service_->simulatePeerApproved(id);
  service_->simulatePeerConfirmed(id);
  lines();
  value(service_->confirmPairing(id, true));
  std::vector<client::MarnEvent> got = events();
  // t1 and t9 move; t5, t6 and t10 had ended and keep the old id.
  Strings seen;
  for (const auto& e : got) seen.push_back(line(e));
  // The transfers are moved before the pairing is reported complete, and they keep their state and
  // bytes: t1 goes on transferring and t9 stays paused. The count stays at three because one
  // record takes the place of another.
  EXPECT_EQ(seen, (Strings{"transfer_updated t1 transferring 314572800", "transfer_updated t9 paused 1048576",
                           "pairing_updated " + id + " completed", "pairing_finished " + id + " ok", "devices 3"}));
  const protocol::PairingFinished& finished = got[3].get<client::MarnEvent::PairingDone>()->finished;
  EXPECT_EQ(finished.replacedDeviceId, office.deviceId);
  EXPECT_EQ(finished.device->localName, "Desk");
  EXPECT_EQ(finished.device->requireApproval, office.requireApproval);
  // The open t1 follows the device to its new id, while the ended t6 below still names the old
  // one.
  EXPECT_EQ(transfer("t1").deviceId, finished.device->deviceId);
  EXPECT_EQ(transfer("t6").deviceId, office.deviceId);
  EXPECT_EQ(value(service_->devices()).back().deviceId, finished.device->deviceId);
}

}  // namespace
}  // namespace marn::kit::simulated
