// Guest sessions: the guest sheet from the invitation or the join up to the running session,
// the events that move it, its end, and what the sheet offers while a session runs.
//
// Invitation texts and codes are secrets: they go to the sheet and to the service, never
// into a log or a problem text.
#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::model {

namespace {

// Whether a typed code may be submitted: some letter or number in it. The core checks the
// code's form itself.
bool hasLetterOrNumber(std::string_view typed) {
  return strings::unicode::anyScalar(
      typed, [](char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; });
}

template <typename Case>
bool shows(const std::optional<GuestFlow>& flow) {
  return flow && flow->get<Case>() != nullptr;
}

GuestFlow endedWith(std::string text) { return GuestFlow{GuestFlow::Ended{std::move(text)}}; }

bool oneOf(const std::string& code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// Availability.

std::optional<std::string> AppModel::guestBlock() const {
  if (has(protocol::MarnFeature::guest)) return std::nullopt;
  return strings::L10n::macGuestNotYet();
}

std::optional<std::string> AppModel::guestCodeBlock() const {
  if (!has(protocol::MarnFeature::guest)) return strings::L10n::macGuestNotYet();
  if (pairingServiceOn()) return std::nullopt;
  return strings::L10n::guestServiceOff();
}

std::string AppModel::guestProblem(const protocol::MarnError& error) {
  const std::string& c = error.code;
  if (c == "unreachable") return strings::L10n::guestNoDirect();
  if (oneOf(c, {"pairing_service_unavailable", "pairing_service_off"})) return strings::L10n::guestServiceOff();
  if (c == "not_supported") return strings::L10n::macGuestNotYet();
  if (oneOf(c, {"code_unavailable", "invalid_code", "wrong_code"})) return strings::L10n::guestJoinInvalid();
  if (c == "wrong_purpose") return strings::L10n::guestWrongPurpose();
  if (oneOf(c, {"declined", "pairing_rejected"})) return strings::L10n::guestRejected();
  if (oneOf(c, {"cancelled_by_peer", "connection_lost"})) return strings::L10n::guestEndedByPeer();
  if (c == "timeout") return strings::L10n::macGuestNoAnswer();
  if (c == "rate_limited") return strings::L10n::errorPairingTooManyAttempts(strings::Texts::duration(60));
  return strings::L10n::guestEnded();
}

// Which pairing is the guest's.

bool AppModel::devicePairingOwns(const std::string& pairingId) const {
  // What the device pairing flow holds of its pairings: the running one, the events it keeps
  // for a start still waiting for its answer, and the one its sheet shows.
  if (isDevicePairing(pairingId)) return true;
  if (const std::optional<protocol::PairingPeer>& peer = pairingPeerInfo.get(); peer && peer->pairingId == pairingId)
    return true;
  const std::optional<PairingFlow>& flow = pairing.get();
  if (!flow) return false;
  if (const auto* request = flow->get<PairingFlow::Request>()) return request->request.pairingId == pairingId;
  if (const auto* verify = flow->get<PairingFlow::Verify>()) return verify->verify.pairingId == pairingId;
  return false;
}

bool AppModel::isGuestPairing(const std::string& pairingId) {
  if (guestPairingID_) return *guestPairingID_ == pairingId;
  // Adopting a device pairing here would show its code in the guest sheet, and confirming
  // there would trust that device for good.
  if (!guestStarting || devicePairingOwns(pairingId)) return false;
  guestPairingID_ = pairingId;
  return true;
}

bool AppModel::takenByGuestFlow(const client::MarnEvent& event) {
  using E = client::MarnEvent;
  if (const auto* e = event.get<E::GuestUpdated>()) {
    guestUpdated(e->session);
    return true;
  }
  if (const auto* e = event.get<E::GuestSessionEnded>()) {
    guestEnded(e->ended);
    return true;
  }
  if (const auto* e = event.get<E::PairingRequested>()) {
    if (e->request.guest != true) {
      // An incoming device pairing says what it is only with its request, after its first
      // events; an id adopted from those goes back to the device flow.
      if (guestPairingID_ == e->request.pairingId) {
        guestPairingID_.reset();
        if (guest.get() && guest.get()->get<GuestFlow::AwaitingApproval>() != nullptr) {
          guest.set(GuestFlow{GuestFlow::Connecting{}});
        }
      }
      return false;
    }
    guestRequested(e->request);
    return true;
  }
  if (const auto* e = event.get<E::PairingCodeMade>()) {
    if (!isGuestPairing(e->code.pairingId)) return false;
    guestCode(e->code);
    return true;
  }
  if (const auto* e = event.get<E::PairingDone>()) {
    // A session decides by itself, so a finished guest pairing never records an id here.
    if (!e->finished.guestSession && !isGuestPairing(e->finished.pairingId)) return false;
    guestPairingFinished(e->finished);
    return true;
  }
  if (const auto* e = event.get<E::PairingUpdated>()) {
    // The guest sheet has no step for a pairing's progress: the update is dropped.
    return isGuestPairing(e->update.pairingId);
  }
  return false;
}

// Opening the sheet, inviting and joining.

void AppModel::guestTransfer() {
  if (guest.get() || pairing.get()) return;
  guest.set(GuestFlow{GuestFlow::Intro{}});
}

void AppModel::joinAsGuest() {
  if (!has(protocol::MarnFeature::guest)) return;
  guest.set(GuestFlow{GuestFlow::Join{}});
}

AppModel::Task AppModel::inviteGuest() {
  if (guestCodeBlock()) co_return;
  guest.set(GuestFlow{GuestFlow::Connecting{}});
  guestPairingID_.reset();
  guestStarting = true;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string via = "code";
  client::ServiceResult<protocol::GuestInvitation> made = co_await service_->createGuestInvitation(std::move(via));
  if (made.ok()) {
    // An id that an event recorded meanwhile stays; the code itself comes as an event.
    if (!guestPairingID_) guestPairingID_ = made.value().pairingId;
  } else if (const protocol::MarnError* e = client::marnError(made.error())) {
    guest.set(endedWith(guestProblem(*e)));
  } else {
    guest.set(endedWith(strings::L10n::guestServiceOff()));
  }
  guestStarting = false;
}

AppModel::Task AppModel::inviteGuestWithText() {
  if (!has(protocol::MarnFeature::guest)) co_return;
  guestPairingID_.reset();
  guestStarting = true;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string via = "text";
  client::ServiceResult<protocol::GuestInvitation> made = co_await service_->createGuestInvitation(std::move(via));
  if (!made.ok()) {
    guestStarting = false;
    const protocol::MarnError* e = client::marnError(made.error());
    guest.set(endedWith(e ? guestProblem(*e) : strings::L10n::guestEnded()));
    co_return;
  }
  // The answer names no pairing: the guest's pairing starts when the guest arrives, and
  // its id is recorded then, so the start stays open.
  const protocol::GuestInvitation& invitation = made.value();
  if (!invitation.invitation) co_return;
  const double lifetime = invitation.seconds ? static_cast<double>(*invitation.seconds) : 60.0;
  guest.set(GuestFlow{GuestFlow::InvitationText{*invitation.invitation, now() + lifetime}});
}

AppModel::Task AppModel::submitGuestCode(std::string typed) {
  if (!hasLetterOrNumber(typed)) co_return;
  guestPairingID_.reset();
  guestStarting = true;
  client::ServiceResult<std::string> joined = co_await service_->joinGuest(std::move(typed));
  if (joined.ok()) {
    if (!guestPairingID_) guestPairingID_ = joined.value();
    if (shows<GuestFlow::Join>(guest.get())) guest.set(GuestFlow{GuestFlow::Connecting{}});
  } else {
    const protocol::MarnError* e = client::marnError(joined.error());
    if (!e || oneOf(e->code, {"invalid_code", "invalid_request", "code_unavailable"})) {
      guest.set(GuestFlow{GuestFlow::Join{strings::L10n::guestJoinInvalid()}});
    } else {
      guest.set(endedWith(guestProblem(*e)));
    }
  }
  guestStarting = false;
}

// The host's approval and both sides' code.

AppModel::Task AppModel::answerGuest(bool approve) {
  if (!shows<GuestFlow::Request>(guest.get()) || !guestPairingID_) co_return;
  const std::string pairingId = *guestPairingID_;
  // Approving waits for the daemon's code; declining closes the sheet at once.
  if (!approve) closeGuest();
  (void)co_await service_->approvePairing(pairingId, approve);
}

AppModel::Task AppModel::confirmGuestCode(bool matches) {
  const std::optional<GuestFlow> flow = guest.get();
  if (!shows<GuestFlow::Verify>(flow) || !guestPairingID_) co_return;
  const std::string pairingId = *guestPairingID_;
  if (matches) {
    GuestFlow::Verify confirmed = *flow->get<GuestFlow::Verify>();
    confirmed.confirmed = true;
    guest.set(GuestFlow{std::move(confirmed)});
  } else {
    guest.set(endedWith(strings::L10n::pairFailedText()));
    guestPairingID_.reset();
  }
  (void)co_await service_->confirmPairing(pairingId, matches);
}

// Ending and closing.

AppModel::Task AppModel::endGuest() {
  const std::optional<std::string> session = guestSession;
  const std::optional<std::string> pairingId = guestPairingID_;
  closeGuest();
  if (session) {
    (void)co_await service_->endGuestSession(*session);
  } else if (pairingId) {
    (void)co_await service_->cancelPairing(*pairingId);
  } else {
    // An invitation text opened the pairing window and no guest came yet.
    (void)co_await service_->closePairing();
  }
}

void AppModel::closeGuest() {
  guest.set(std::nullopt);
  guestSession.reset();
  guestPairingID_.reset();
  guestStarting = false;
}

// Events.

void AppModel::guestRequested(const protocol::PairingRequest& request) {
  guestPairingID_ = request.pairingId;
  guestStarting = false;
  guest.set(GuestFlow{GuestFlow::Request{request.peerName}});
  notify({MarnNotification::Kind::guestRequest,
          strings::L10n::guestRequestTitle(strings::SafeText::isolated(request.peerName)), std::nullopt,
          request.pairingId});
}

void AppModel::guestCode(const protocol::PairingCode& code) {
  const std::optional<GuestFlow>& flow = guest.get();
  if (!shows<GuestFlow::Connecting>(flow) && !shows<GuestFlow::Inviting>(flow)) return;
  guest.set(GuestFlow{GuestFlow::Inviting{code.code, code.link, now() + static_cast<double>(code.seconds), code.seconds}});
}

void AppModel::guestPairingFinished(const protocol::PairingFinished& finished) {
  guestStarting = false;
  guestPairingID_.reset();
  if (finished.ok && finished.guestSession) {
    guestUpdated(*finished.guestSession);
    return;
  }
  const std::optional<GuestFlow> flow = guest.get();
  if (!flow) return;
  const protocol::MarnError error = finished.error.value_or(protocol::MarnError{"internal", "", std::nullopt});
  if (error.code == "cancelled") {
    closeGuest();
  } else if (error.code == "code_expired") {
    guest.set(GuestFlow{GuestFlow::Expired{}});
  } else if (oneOf(error.code, {"code_unavailable", "invalid_code", "wrong_code"})) {
    guest.set(shows<GuestFlow::Inviting>(flow) ? GuestFlow{GuestFlow::Expired{}}
                                               : GuestFlow{GuestFlow::Join{strings::L10n::guestJoinInvalid()}});
  } else {
    guest.set(endedWith(guestProblem(error)));
  }
}

namespace {

GuestFlow activeFlow(const protocol::GuestInfo& session) {
  return GuestFlow{
      GuestFlow::Active{session.name, session.role == "host", session.path, session.state, session.resumeUntil}};
}

}  // namespace

void AppModel::guestUpdated(const protocol::GuestInfo& session) {
  if (guestSession && *guestSession != session.sessionId) return;
  // With the sheet closed only the guest side is shown its session.
  if (!guest.get() && session.role != "guest") return;
  guestSession = session.sessionId;
  guest.set(activeFlow(session));
}

AppModel::Task AppModel::takeUpGuestSession() {
  if (!has(protocol::MarnFeature::guest) || guest.get() || guestSession) co_return;
  client::ServiceResult<std::vector<protocol::GuestInfo>> listed = co_await service_->guests();
  // A flow the user or an event began meanwhile stays.
  if (!listed.ok() || listed.value().empty() || guest.get() || guestSession) co_return;
  // The daemon lists them oldest first; the sheet shows one session.
  const protocol::GuestInfo& session = listed.value().front();
  guestSession = session.sessionId;
  guest.set(activeFlow(session));
}

void AppModel::guestEnded(const protocol::GuestEnded& ended) {
  if (!guestSession || *guestSession != ended.sessionId) return;
  guestSession.reset();
  guestPairingID_.reset();
  const std::string& reason = ended.reason;
  if (reason == "ended_here") {
    guest.set(std::nullopt);
    return;
  }
  std::string text = strings::L10n::guestEnded();
  if (reason == "ended_by_peer") {
    text = strings::L10n::guestEndedByPeer();
  } else if (reason == "idle" || reason == "expired") {
    text = strings::L10n::guestEndedIdle();
  } else if (reason == "resume_window_over") {
    text = strings::L10n::guestEndedResumeOver();
  } else if (reason == "no_direct_path") {
    text = strings::L10n::guestNoDirect();
  }
  guest.set(endedWith(std::move(text)));
}

// The session in progress.

std::optional<std::string> AppModel::activeGuest() const {
  if (!shows<GuestFlow::Active>(guest.get())) return std::nullopt;
  return guestSession;
}

AppModel::Task AppModel::sendToGuest(std::vector<std::string> paths) {
  const std::optional<std::string> session = activeGuest();
  if (!session || paths.empty()) co_return;
  std::vector<std::string> sent = paths;
  client::ServiceResult<std::string> id = co_await service_->guestSend(*session, std::move(paths), std::nullopt, false);
  if (!id.ok()) {
    fail(id.error(), "");
    co_return;
  }
  rememberNames(id.value(), protocol::QueueJob{.paths = std::move(sent)}.names());
}

AppModel::Task AppModel::sendTextToGuest(std::string text) {
  const std::optional<std::string> session = activeGuest();
  if (!session || !strings::SafeText::canSend(text)) co_return;
  client::ServiceResult<std::string> id = co_await service_->guestSend(*session, std::nullopt, text, false);
  if (!id.ok()) {
    fail(id.error(), "");
    co_return;
  }
  const std::string& transferId = id.value();
  const NotifyBatch batch;
  rememberText(transferId, text);
  // The transfer's own event may have come first.
  const std::vector<protocol::TransferInfo>& all = transfers.get();
  auto listed =
      std::find_if(all.begin(), all.end(), [&](const protocol::TransferInfo& t) { return t.transferId == transferId; });
  if (listed == all.end()) co_return;
  const auto at = listed - all.begin();
  transfers.mutate([&](std::vector<protocol::TransferInfo>& list) { list[static_cast<std::size_t>(at)].text = text; });
}

AppModel::Task AppModel::resumeGuest() {
  if (!guestSession) co_return;
  client::ServiceResult<void> resumed = co_await service_->resumeGuestSession(*guestSession);
  if (!resumed.ok()) fail(resumed.error(), "");
}

std::vector<protocol::TransferInfo> AppModel::guestTransfers() const {
  std::vector<protocol::TransferInfo> out;
  const std::vector<protocol::TransferInfo>& all = transfers.get();
  if (!guestSession) return out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [&](const protocol::TransferInfo& t) { return t.guest == true && t.guestSessionId == guestSession; });
  return out;
}

std::vector<protocol::Offer> AppModel::guestOffers() const {
  std::vector<protocol::Offer> out;
  const std::vector<protocol::Offer>& all = offers.get();
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [](const protocol::Offer& offer) { return offer.transfer.guest == true; });
  return out;
}

}  // namespace marn::kit::model
