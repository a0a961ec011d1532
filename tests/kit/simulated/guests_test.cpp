// Simulated guest sessions: both sides of a session on virtual time, the ways they end, and
// sending to a guest.
#include <gtest/gtest.h>

#include "tests/kit/simulated/fake_fixture.h"

namespace marn::kit::simulated {
namespace {

using Strings = std::vector<std::string>;

// With autoplay on, the guest's moves come from the clock and the test plays the host alone. The
// calls must follow this order: invite, let time bring the request, approve, confirm, let time
// bring the guest's confirmation, and then send and end the session.
TEST_F(FakeServiceTest, HostSessionPlaysThrough) {
  demo(true);
  protocol::GuestInvitation invitation = value(service_->createGuestInvitation("code"));
  EXPECT_EQ(invitation, (protocol::GuestInvitation{"guest1", std::nullopt, 60}));
  std::vector<client::MarnEvent> got = events();
  ASSERT_EQ(got.size(), 1u);
  // The link is a fixed prefix followed by the bare 15-character code, the same one GuestSideJoins
  // types with blanks and a hyphen.
  EXPECT_EQ(got[0].get<client::MarnEvent::PairingCodeMade>()->code.link, "ondrix-marn:guest#216408M6YF2DZXS");
  EXPECT_EQ(service_->waitingGuestInvitation(), "guest1");
  // The guest arrives somewhere within these 2.5 seconds. Its request uses up the invitation,
  // which is why waitingGuestInvitation is empty afterwards.
  advance(2.5);
  got = events();
  ASSERT_EQ(got.size(), 1u);
  // This reference points into got, so it may be used only until got is assigned again further
  // down.
  const protocol::PairingRequest& request = got[0].get<client::MarnEvent::PairingRequested>()->request;
  EXPECT_EQ(request.guest, true);
  EXPECT_EQ(request.deviceId.size(), 47u);
  EXPECT_FALSE(service_->waitingGuestInvitation());
  // Confirming before approving is refused but does no harm to the pairing: the approval right
  // after it still succeeds.
  EXPECT_EQ(outcome(service_->confirmPairing("guest1", true)), "invalid_request / nothing to confirm yet");
  EXPECT_EQ(outcome(service_->approvePairing("guest1", true)), "done");
  EXPECT_EQ(lines(), Strings{"pairing_verify guest1 268340"});
  EXPECT_EQ(outcome(service_->approvePairing("guest1", true)), "not_found / no such request");
  // The host's confirmation alone yields no event. The pairing finishes when the guest confirms
  // too, which the clock brings within the next 1.5 seconds.
  value(service_->confirmPairing("guest1", true));
  EXPECT_TRUE(lines().empty());
  advance(1.5);
  got = events();
  ASSERT_EQ(got.size(), 2u);
  const protocol::PairingFinished& finished = got[0].get<client::MarnEvent::PairingDone>()->finished;
  EXPECT_TRUE(finished.ok);
  // The finished event carries the session as it was at that moment, still connecting; the step to
  // ready is a separate event behind it in the same read.
  EXPECT_EQ(finished.guestSession->state, "connecting");
  EXPECT_EQ(finished.guestSession->role, "host");
  EXPECT_EQ(line(got[1]), "guest_updated guest1 ready");

  // Sending to the guest, then ending the session, cancels what has not ended.
  EXPECT_EQ(value(service_->guestSend("guest1", std::nullopt, "hi", false)), "s3");
  EXPECT_EQ(outcome(service_->guestSend("guest1", std::nullopt, std::nullopt, false)), "not_found / no such device");
  protocol::TransferInfo sent = transfer("s3");
  EXPECT_EQ(sent.guest, true);
  EXPECT_EQ(sent.guestSessionId, "guest1");
  EXPECT_FALSE(sent.jobId);
  // A session id is not a device id, so the ordinary send cannot reach a guest even while the
  // session is ready.
  EXPECT_EQ(outcome(service_->send({"guest1"}, {"/x"})), "not_found / no such device");
  // Drops the events of the send, so that the next read begins with the end of the session.
  events();
  EXPECT_EQ(outcome(service_->endGuestSession("guest1")), "done");
  Strings seen = lines();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "guest_ended guest1 ended_here");
  // The byte count is read back from the transfer instead of being written out, so the check does
  // not depend on how far playback had got. The session's own line comes before those of the
  // transfers it cancels.
  EXPECT_EQ(seen[1], "transfer_updated s3 cancelled " + std::to_string(transfer("s3").bytesDone));
  EXPECT_EQ(transfer("s3").error, (protocol::MarnError{"cancelled", "the guest session ended", std::nullopt}));
  EXPECT_EQ(outcome(service_->endGuestSession("guest1")), "not_found / no such session");
}

TEST_F(FakeServiceTest, GuestSideJoins) {
  demo(true);
  // Without the blanks, the hyphen and the line break this is 216408M6YF2DZXS in lower case, and
  // joining accepts it as typed.
  const std::string id = value(service_->joinGuest(" 216408-m6y\nf2d zxs "));
  EXPECT_EQ(id, "guest1");
  EXPECT_EQ(lines(), Strings{"pairing_peer guest1"});
  // A joiner has nothing to approve. The host's approval comes from the clock, and the code to
  // compare follows from it.
  advance(1.5);
  EXPECT_EQ(lines(), Strings{"pairing_verify guest1 268340"});
  // The two refusals of guestSend show the order of its checks: until the pairing is finished
  // there is no session at all, and once it is ready the joiner's role is what stands in the way.
  EXPECT_EQ(outcome(service_->guestSend(id, std::nullopt, "x", false)), "not_found / no such session");
  value(service_->confirmPairing(id, true));
  advance(1);
  EXPECT_EQ(lines(), (Strings{"pairing_finished guest1 ok", "guest_updated guest1 ready"}));
  EXPECT_EQ(outcome(service_->guestSend(id, std::nullopt, "x", false)), "invalid_request / only the host sends");
  // After finishing, the id names a session and no longer a pairing, so there is nothing left to
  // cancel.
  EXPECT_EQ(outcome(service_->cancelPairing(id)), "not_found / no such pairing");

  const std::string offered = service_->simulateGuestOffer(id, {"a", "b"}, 10);
  std::vector<client::MarnEvent> got = events();
  ASSERT_EQ(got.size(), 1u);
  const protocol::Offer& offer = got[0].get<client::MarnEvent::OfferReceived>()->offer;
  EXPECT_EQ(offer.transfer.transferId, offered);
  EXPECT_EQ(offer.transfer.askReason, "guest");
  EXPECT_EQ(offer.transfer.deviceName, "Mac Studio");
  EXPECT_EQ(offer.transfer.guestSessionId, id);
  // The offer names the demo device, not the session: ending the session leaves it.
  service_->simulateGuestEnded(id, "ended_by_peer");
  EXPECT_EQ(lines(), Strings{"guest_ended guest1 ended_by_peer"});
  EXPECT_EQ(transfer(offered).state, "awaiting_acceptance");
}

TEST_F(FakeServiceTest, GuestJoinChecks) {
  demo();
  EXPECT_EQ(outcome(service_->joinGuest("12345")), "invalid_code / not an invitation code");
  // Refused calls use up ids as well. The short code took guest1, this join gets guest2, the
  // refusal below takes guest3 and the text invitation guest4, which makes the next join guest5.
  EXPECT_EQ(value(service_->joinGuest("ABCDEFGHIJKLMNO")), "guest2");
  value(service_->updateSettings({.pairingServiceEnabled = false}));
  EXPECT_EQ(outcome(service_->joinGuest("ABCDEFGHIJKLMNO")), "pairing_service_off / no pairing service");
  // A text invitation can be made and joined while the pairing service is off; the short code can
  // be neither made nor joined then.
  const std::string text = value(service_->createGuestInvitation("text")).invitation.value();
  EXPECT_EQ(text.size(), 110u);
  EXPECT_EQ(value(service_->joinGuest(text.substr(0, 50) + "\n " + text.substr(50))), "guest5");
  EXPECT_EQ(outcome(service_->createGuestInvitation("code")), "pairing_service_off / no pairing service");
  EXPECT_EQ(service_->calls(), (Strings{"join_guest", "join_guest", "update_settings", "join_guest",
                                        "create_guest_invitation:text", "join_guest", "create_guest_invitation:code"}));
  // The failed invitation still took an id.
  value(service_->updateSettings({.pairingServiceEnabled = true}));
  EXPECT_EQ(value(service_->createGuestInvitation("qr")).pairingId, "guest7");

  // A missing feature is refused before the call is logged. The log holds the seven calls listed
  // above, one more settings change and the qr invitation, which makes nine; the two refusals
  // below add nothing.
  service_->setFeatures({});
  EXPECT_EQ(outcome(service_->joinGuest(text)), "not_supported / this core does not have the feature yet");
  EXPECT_EQ(outcome(service_->createGuestInvitation("text")),
            "not_supported / this core does not have the feature yet");
  EXPECT_EQ(service_->calls().size(), 9u);
}

TEST_F(FakeServiceTest, GuestOutcomes) {
  demo();
  // The outcome has to be set before joining. The join itself still succeeds and returns an id,
  // and the failure arrives as an event.
  service_->setGuestOutcome("expired");
  const std::string refused = value(service_->joinGuest(FakeMarnService::guestCode));
  EXPECT_EQ(lines(), Strings{"pairing_finished " + refused + " expired / expired"});
  // The pairing is already over, so this late approval changes nothing and yields no event.
  service_->simulateGuestApproved(refused);
  EXPECT_TRUE(lines().empty());

  service_->setGuestOutcome("unreachable");
  EXPECT_EQ(service_->guestOutcome(), "unreachable");
  const std::string id = value(service_->joinGuest(FakeMarnService::guestCode));
  service_->simulateGuestApproved(id);
  // The host confirms first here, so the user's confirmation below finishes the pairing at once,
  // with no need to advance the clock. Unreachable lets the pairing succeed and then ends the
  // session it made.
  service_->simulateGuestConfirmed(id);
  lines();
  value(service_->confirmPairing(id, true));
  EXPECT_EQ(lines(), (Strings{"pairing_finished " + id + " ok", "guest_ended " + id + " no_direct_path"}));
}

// Without autoplay the simulate calls stand in for the other side, and each pairing stays where it
// is until the test moves it.
TEST_F(FakeServiceTest, GuestRefusalsAndHooks) {
  demo();
  const std::string host = value(service_->createGuestInvitation("code")).pairingId.value();
  service_->simulateGuestJoined(host, "Visitor");
  lines();
  // Refusing is a successful call, so the answer is done; the rejection itself is told by the
  // finished event. Rejecting a request and denying the code below share one error code and differ
  // in the message.
  EXPECT_EQ(outcome(service_->approvePairing(host, false)), "done");
  EXPECT_EQ(lines(), Strings{"pairing_finished " + host + " pairing_rejected / rejected here"});

  const std::string joined = value(service_->joinGuest(FakeMarnService::guestCode));
  service_->simulateGuestApproved(joined);
  lines();
  EXPECT_EQ(outcome(service_->confirmPairing(joined, false)), "done");
  EXPECT_EQ(lines(), Strings{"pairing_finished " + joined + " pairing_rejected / the codes differ"});

  const std::string waiting = value(service_->joinGuest(FakeMarnService::guestCode));
  lines();
  EXPECT_EQ(outcome(service_->cancelPairing(waiting)), "done");
  EXPECT_EQ(lines(), Strings{"pairing_finished " + waiting + " cancelled / cancelled here"});
  EXPECT_EQ(service_->simulateGuestOffer(host, {"a"}, 1), "");
  EXPECT_EQ(outcome(service_->resumeGuestSession(waiting)), "not_found / no such session");

  // An id that no session has still yields an update, with host filled in as the role. The second
  // argument is a point in time, not a length, and comes back unchanged as resumeUntil.
  service_->simulateGuestInterrupted("nobody", kStart + 60);
  std::vector<client::MarnEvent> got = events();
  ASSERT_EQ(got.size(), 1u);
  const protocol::GuestInfo& info = got[0].get<client::MarnEvent::GuestUpdated>()->session;
  EXPECT_EQ(info.state, "interrupted");
  EXPECT_EQ(info.role, "host");
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.resumeUntil, kStart + 60);
}

}  // namespace
}  // namespace marn::kit::simulated
