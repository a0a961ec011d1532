// The simulated service's guest sessions: inviting and joining, the approval and code steps
// (shared with pairing), sending to a guest, and the session's end.
#include "app/kit/simulated/fake_marn_service.h"
#include "app/kit/simulated/fake_rules.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::simulated {

namespace {

// The other computer as the demo shows it.
const std::string& demoDeviceId() {
  // Built once, on first use, and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string id = fake::demoId(17);
  return id;
}
constexpr const char* kDemoFingerprint = "GQ4M-7TZD-KX2P-W5NB-HJ3R-C6YV-8FLE-A9US";
constexpr const char* kInvitedName = "Dana's MacBook Pro";
constexpr const char* kHostName = "Mac Studio";
// Begins with "marnguest1.", the prefix joinGuest tests for, so this text can be given to
// joinGuest as it is.
constexpr const char* kGuestInvitation =
    "marnguest1.eyJrIjoid3E3ZG5lM2t4aDVtenQycnliNmNwYTRqZnZzbDdndWciLCJhIjpbIjE5Mi4xNjguMS41Mjo0NzQ3MCJdfQ.f2205a00";

protocol::MarnError noSession() { return fake::error("not_found", "no such session"); }

}  // namespace

// Builds the outward view of a session from its entry in guests_. The state comes from the caller
// because the outward words differ from the held ones: a session held as "active" is shown as
// "ready" or "connecting". An unknown id still gives a result, with the role "host" and an empty
// name.
protocol::GuestInfo FakeMarnService::session(const std::string& sessionId, std::string state) const {
  auto it = guests_.find(sessionId);
  protocol::GuestInfo info{};
  info.sessionId = sessionId;
  info.role = it != guests_.end() ? it->second.role : "host";
  info.name = it != guests_.end() ? it->second.peerName : "";
  info.state = std::move(state);
  return info;
}

client::MarnService::Call<protocol::GuestInvitation> FakeMarnService::createGuestInvitation(std::string via) {
  if (auto refusal = co_await gate("create_guest_invitation"))
    co_return fake::refused<protocol::GuestInvitation>(std::move(*refusal));
  Lock lock(mu_);
  if (!featureSet_.contains(protocol::MarnFeature::guest))
    co_return fake::refused<protocol::GuestInvitation>(protocol::MarnError::notSupported());
  log("create_guest_invitation:" + via);
  const std::string id = nextId("guest");
  // The text way returns before the pairing service is looked at, so it works with that service
  // off. Its answer has no id; waitingGuestInvitation can find the session.
  if (via == "text") {
    guests_[id] = Guest{"host", "inviting", "", false, false};
    co_return protocol::GuestInvitation{std::nullopt, kGuestInvitation, 60};
  }
  if (!pairingServiceOn())
    co_return fake::refused<protocol::GuestInvitation>(fake::error("pairing_service_off", "no pairing service"));
  guests_[id] = Guest{"host", "inviting", "", false, false};
  // The link takes the code without dashes, so "AB-CD" would become "ABCD", while the event also
  // carries the code as it is written.
  std::string compact = guestCode;
  std::erase(compact, '-');
  emit({client::MarnEvent::PairingCodeMade{{id, guestCode, "ondrix-marn:guest#" + compact, 60}}});
  // Plays the other computer joining. Without autoplay_ the session stays "inviting" until
  // simulateGuestJoined is called.
  if (autoplay_) after(2.5, [id](FakeMarnService& s) { s.simulateGuestJoined(id, kInvitedName); });
  co_return protocol::GuestInvitation{id, std::nullopt, 60};
}

client::MarnService::Call<std::string> FakeMarnService::joinGuest(std::string entered) {
  if (auto refusal = co_await gate("join_guest")) co_return fake::refused<std::string>(std::move(*refusal));
  Lock lock(mu_);
  if (!featureSet_.contains(protocol::MarnFeature::guest))
    co_return fake::refused<std::string>(protocol::MarnError::notSupported());
  log("join_guest");
  const std::string text = strings::unicode::withoutWhiteSpace(entered);
  const std::string id = nextId("guest");
  // A text invitation skips this whole block, so neither the pairing service, the code's length
  // nor a refusing outcome applies to it.
  if (!text.starts_with("marnguest1.")) {
    if (!pairingServiceOn())
      co_return fake::refused<std::string>(fake::error("pairing_service_off", "no pairing service"));
    // Only the lengths are compared, after both codes are normalised, so any code of the right
    // length is accepted.
    if (fake::normalCode(text).size() != fake::normalCode(guestCode).size())
      co_return fake::refused<std::string>(fake::error("invalid_code", "not an invitation code"));
    // "unreachable" is let through because that failure comes later, in guestStands, after pairing
    // has succeeded. Any other outcome ends the join here: the id is returned, a failed
    // PairingDone is emitted and no session is stored.
    if (guestOutcome_ && guestOutcome_ != "unreachable") {
      emit({client::MarnEvent::PairingDone{
          {.pairingId = id, .ok = false, .error = fake::error(*guestOutcome_, *guestOutcome_)}}});
      co_return id;
    }
  }
  // The joining side starts at "awaiting_approval", the state simulateGuestApproved requires. The
  // host side starts at "inviting" and reaches it through simulateGuestJoined.
  guests_[id] = Guest{"guest", "awaiting_approval", kHostName, false, false};
  emit({client::MarnEvent::PairingPeerSeen{
      {.pairingId = id, .role = "joiner", .entry = "code", .peerName = kHostName}}});
  if (autoplay_) after(1.5, [id](FakeMarnService& s) { s.simulateGuestApproved(id); });
  co_return id;
}

client::MarnService::Call<std::string> FakeMarnService::guestSend(std::string sessionId, std::optional<Strings> paths,
                                                                  std::optional<std::string> text, bool) {
  if (auto refusal = co_await gate("guest_send")) co_return fake::refused<std::string>(std::move(*refusal));
  Lock lock(mu_);
  log("guest_send");
  auto it = guests_.find(sessionId);
  // A session still being set up or interrupted gets the same answer as an unknown one.
  if (it == guests_.end() || it->second.state != "active") co_return fake::refused<std::string>(noSession());
  if (it->second.role != "host")
    co_return fake::refused<std::string>(fake::error("invalid_request", "only the host sends"));
  // The flag is up only while sendPath runs. It is lowered before the result is examined, so a
  // refused send does not leave it set for the next one.
  guestSending_ = true;
  Expected<protocol::SendResult, protocol::MarnError> sent = sendPath({sessionId}, paths.value_or(Strings{}), text);
  guestSending_ = false;
  if (!sent.ok()) co_return fake::refused<std::string>(std::move(sent.error()));
  co_return sent.value().transferId;
}

client::MarnService::Done FakeMarnService::endGuestSession(std::string sessionId) {
  if (auto refusal = co_await gate("end_guest_session")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("end_guest_session");
  if (!guests_.contains(sessionId)) co_return fake::refused<void>(noSession());
  guestOver(sessionId, "ended_here", std::nullopt);
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::resumeGuestSession(std::string sessionId) {
  if (auto refusal = co_await gate("resume_guest_session")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("resume_guest_session");
  auto it = guests_.find(sessionId);
  if (it == guests_.end()) co_return fake::refused<void>(noSession());
  // A restored session stands again once resumed.
  if (it->second.state == "interrupted") {
    it->second.state = "active";
    // The deadline belonged to the interruption, so it goes when the session becomes active again.
    it->second.resumeUntil.reset();
  }
  // Sent for any session that is found, even if it was not interrupted.
  emit({client::MarnEvent::GuestUpdated{session(sessionId, "ready")}});
  co_return fake::done();
}

client::MarnService::Call<std::vector<protocol::GuestInfo>> FakeMarnService::guests() {
  if (auto refusal = co_await gate("list_guests"))
    co_return fake::refused<std::vector<protocol::GuestInfo>>(std::move(*refusal));
  Lock lock(mu_);
  std::vector<protocol::GuestInfo> listed;
  for (const auto& [id, held] : guests_) {
    // Only "active" and "interrupted" sessions are listed. Those still inviting, waiting for
    // approval or verifying are left out.
    if (held.state == "active") listed.push_back(session(id, "ready"));
    if (held.state != "interrupted") continue;
    protocol::GuestInfo info = session(id, "interrupted");
    info.resumeUntil = held.resumeUntil;
    listed.push_back(std::move(info));
  }
  co_return listed;
}

// The steps of a session.

void FakeMarnService::guestVerify(const std::string& sessionId) {
  auto it = guests_.find(sessionId);
  if (it == guests_.end()) return;
  // Like the other steps here, this runs with mu_ held by the caller. An unknown id has already
  // returned, so the event always has a stored peer name.
  it->second.state = "verifying";
  emit({client::MarnEvent::PairingVerifying{
      {sessionId, demoDeviceId(), kDemoFingerprint, it->second.peerName, "windows", "268340", "268 340", 120, true}}});
}

// Reached once both sides have confirmed. The pairing is first reported as done with the session
// "connecting", and then the session turns "ready". With the outcome "unreachable", pairing still
// succeeds but the session ends at once with "no_direct_path".
void FakeMarnService::guestStands(const std::string& sessionId) {
  if (auto it = guests_.find(sessionId); it != guests_.end()) it->second.state = "active";
  emit({client::MarnEvent::PairingDone{
      {.pairingId = sessionId, .ok = true, .guestSession = session(sessionId, "connecting")}}});
  if (guestOutcome_ == "unreachable") {
    guestOver(sessionId, "no_direct_path", fake::error("unreachable", "no direct path"));
    return;
  }
  emit({client::MarnEvent::GuestUpdated{session(sessionId, "ready")}});
}

void FakeMarnService::guestOver(const std::string& sessionId, std::string reason,
                                std::optional<protocol::MarnError> e) {
  // The erase doubles as the test: ending a session twice finds nothing the second time, so the
  // event and the cancelling happen once. sessionId is used afterwards, so it must not refer to
  // the key held in guests_, which is destroyed here.
  if (guests_.erase(sessionId) == 0) return;
  emit({client::MarnEvent::GuestSessionEnded{{sessionId, std::move(reason), std::move(e)}}});
  std::vector<std::string> open;
  for (const protocol::TransferInfo& t : transferList_) {
    // Transfers are matched by a deviceId that equals the session id, the target guestSend passes
    // to sendPath.
    if (t.deviceId == sessionId && !fake::ended(t.state)) open.push_back(t.transferId);
  }
  for (const std::string& id : open) {
    update(id, [](protocol::TransferInfo& t) {
      t.state = "cancelled";
      t.error = fake::error("cancelled", "the guest session ended");
    });
  }
}

void FakeMarnService::guestConfirmed(const std::string& sessionId) {
  auto it = guests_.find(sessionId);
  if (it == guests_.end()) return;
  it->second.peerConfirmed = true;
  // Both confirmations are needed. If the local one is not there yet, the peer's is only
  // remembered.
  if (it->second.localConfirmed) guestStands(sessionId);
}

// Hooks: what the other computer does.

void FakeMarnService::simulateGuestJoined(const std::string& sessionId, std::string name) {
  Lock lock(mu_);
  auto it = guests_.find(sessionId);
  // Only an open invitation can be joined, so a timer that fires after the session ended, or a
  // second join, changes nothing.
  if (it == guests_.end() || it->second.state != "inviting") return;
  // Copied, not moved, because the name is still needed for the event below.
  it->second.peerName = name;
  it->second.state = "awaiting_approval";
  emit({client::MarnEvent::PairingRequested{{.pairingId = sessionId,
                                             .deviceId = demoDeviceId(),
                                             .fingerprint = kDemoFingerprint,
                                             .peerName = std::move(name),
                                             .peerOs = "windows",
                                             .entry = "code",
                                             .approvalWindowSecs = settingsValue_.approvalWindowSecs,
                                             .guest = true}}});
}

void FakeMarnService::simulateGuestApproved(const std::string& sessionId) {
  Lock lock(mu_);
  auto it = guests_.find(sessionId);
  // Ignores an approval that comes twice or too late: after the first one the state is
  // "verifying".
  if (it == guests_.end() || it->second.state != "awaiting_approval") return;
  guestVerify(sessionId);
}

void FakeMarnService::simulateGuestConfirmed(const std::string& sessionId) {
  Lock lock(mu_);
  guestConfirmed(sessionId);
}

void FakeMarnService::simulateGuestEnded(const std::string& sessionId, std::string reason) {
  Lock lock(mu_);
  guestOver(sessionId, std::move(reason), std::nullopt);
}

void FakeMarnService::simulateGuestInterrupted(const std::string& sessionId, double until) {
  Lock lock(mu_);
  // Only the event tells of the interruption and its deadline; the entry in guests_ is not
  // changed.
  protocol::GuestInfo info = session(sessionId, "interrupted");
  info.resumeUntil = until;
  emit({client::MarnEvent::GuestUpdated{std::move(info)}});
}

std::string FakeMarnService::simulateGuestOffer(const std::string& sessionId, std::vector<std::string> names,
                                                std::int64_t bytes) {
  Lock lock(mu_);
  auto it = guests_.find(sessionId);
  // Offers arrive only where this computer is the guest. For the host role or an unknown id the
  // result is an empty string and no transfer is made.
  if (it == guests_.end() || it->second.role != "guest") return {};
  const double at = now();
  protocol::TransferInfo t{};
  t.transferId = nextId("r");
  t.direction = "receive";
  t.deviceId = demoDeviceId();
  t.deviceName = it->second.peerName;
  t.state = "awaiting_acceptance";
  t.entryCount = static_cast<std::int64_t>(names.size());
  // Each name counts as one file, so two names give 2 for entries, files and items.
  t.fileCount = t.entryCount;
  t.totalBytes = bytes;
  t.startedAt = at;
  // Uses the same clock reading as startedAt, so a start at 1000 gives an answer time of 1300.
  t.answerBy = at + 300;
  t.items = names;
  t.itemCount = t.entryCount;
  t.guest = true;
  t.guestSessionId = sessionId;
  t.askReason = "guest";
  // New transfers go to the front of the list.
  transferList_.insert(transferList_.begin(), t);
  emit({client::MarnEvent::OfferReceived{{t, std::move(names), false}}});
  return t.transferId;
}

std::string FakeMarnService::simulateGuestRestored(std::string hostName, double until) {
  Lock lock(mu_);
  const std::string id = nextId("guest");
  // Stored as interrupted with both confirmations already set, so no approval or code step is
  // needed: resumeGuestSession makes it active. No event is emitted here.
  guests_[id] = Guest{"guest", "interrupted", std::move(hostName), true, true, until};
  return id;
}

std::optional<std::string> FakeMarnService::waitingGuestInvitation() const {
  Lock lock(mu_);
  // If several invitations are open, the first in the order of guests_ is returned.
  for (const auto& [id, guest] : guests_) {
    if (guest.state == "inviting") return id;
  }
  return std::nullopt;
}

}  // namespace marn::kit::simulated
