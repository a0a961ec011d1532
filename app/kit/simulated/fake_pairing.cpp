// The simulated service's pairings: joining another computer four ways, being asked by one,
// offering and typing pairing codes, approving, confirming the code and finishing.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/kit/simulated/fake_marn_service.h"
#include "app/kit/simulated/fake_rules.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::simulated {

namespace {

// The code every pairing in sendVerify shows, so both sides always see the same digits. The
// display form below is the same six digits with a space in the middle, so the two must be changed
// together.
constexpr const char* kVerifyCode = "736015";
constexpr const char* kVerifyDisplay = "736 015";

// Returned by pairCode and offerCode, the two routes that check pairingServiceOn(). Joining by
// invitation, nearby device or address does not depend on that service.
protocol::MarnError serviceOff() { return fake::error("pairing_service_off", "the pairing service is off"); }
protocol::MarnError noPairing() { return fake::error("not_found", "no such pairing"); }

// Builds the payload of a PairingDone event for a pairing that ended badly. Device and replaced id
// stay unset, since nothing was added to the device list.
protocol::PairingFinished failed(std::string pairingId, protocol::MarnError e) {
  return {.pairingId = std::move(pairingId), .ok = false, .error = std::move(e)};
}

// Bridges the helpers that return Expected and the public calls, which must return a
// ServiceResult. An error becomes a refusal, a value passes through, and both are moved out of the
// outcome.
template <typename T>
client::ServiceResult<T> result(Expected<T, protocol::MarnError> outcome) {
  if (!outcome.ok()) return fake::refused<T>(std::move(outcome.error()));
  return std::move(outcome.value());
}

}  // namespace

// The pairing window and invitations.

std::int64_t FakeMarnService::openWindow(std::optional<std::int64_t> seconds) {
  // Clamped to 10 to 600 seconds, or 60 when none is given: a request for 5 opens for 10, and one
  // for 900 opens for 600. Callers must report the returned length, not the one they asked for.
  const std::int64_t length = seconds ? std::clamp<std::int64_t>(*seconds, 10, 600) : 60;
  statusValue_.pairingOpenSecs = length;
  emit({client::MarnEvent::StatusChanged{statusValue_}});
  return length;
}

client::MarnService::Done FakeMarnService::closePairing() {
  return answered<void>("close_pairing", [=, this]() -> client::ServiceResult<void> {
    log("close_pairing");
    statusValue_.pairingOpenSecs.reset();
    emit({client::MarnEvent::StatusChanged{statusValue_}});
    return fake::done();
  });
}

client::MarnService::Call<std::int64_t> FakeMarnService::openPairing(std::optional<std::int64_t> seconds) {
  return answered<std::int64_t>("open_pairing", [=, this]() -> client::ServiceResult<std::int64_t> {
    log("open_pairing");
    return openWindow(seconds);
  });
}

client::MarnService::Call<protocol::InvitationResult> FakeMarnService::createInvitation(
    std::optional<std::int64_t> seconds, std::optional<Strings>) {
  return answered<protocol::InvitationResult>("create_invitation",
                                              [=, this]() -> client::ServiceResult<protocol::InvitationResult> {
                                                log("create_invitation");
                                                const std::int64_t length = openWindow(seconds);
                                                // Carries the clamped length from openWindow, so the
                                                // invitation and the published status agree.
                                                return protocol::InvitationResult{fake::demoInvitation(), length};
                                              });
}

// Joining another computer.

std::string FakeMarnService::beginJoin(protocol::TrustedDevice peer, std::string entry) {
  // Shared tail of all four ways to join. It announces the peer, leaves the pairing waiting for
  // the other side's approval and returns the id that later calls must use. With autoplay off,
  // nothing moves on until simulatePeerApproved or an ending call comes.
  const std::string id = nextId("p");
  emit({client::MarnEvent::PairingUpdated{{id, "connecting", "joiner", entry}}});
  emit({client::MarnEvent::PairingPeerSeen{{.pairingId = id,
                                            .role = "joiner",
                                            .entry = entry,
                                            .deviceId = peer.deviceId,
                                            .fingerprint = peer.fingerprint,
                                            .peerName = peer.peerName,
                                            .peerOs = peer.os}}});
  emit({client::MarnEvent::PairingUpdated{{id, "awaiting_pairing_approval", "joiner", entry}}});
  // Stored last because peer and entry are moved here, while the events above still read them.
  pairings_[id] = Pairing{std::move(peer), "joiner", std::move(entry)};
  // The lambda holds its own copy of the id. If the pairing has ended by the time this fires,
  // sendVerify finds no entry and does nothing.
  if (autoplay_) after(1.5, [id](FakeMarnService& s) { s.simulatePeerApproved(id); });
  return id;
}

Expected<std::string, protocol::MarnError> FakeMarnService::pairInvitation(const std::string& invitation) {
  // White space goes first, so an invitation broken over several lines still passes the prefix and
  // length checks.
  const std::string text = strings::unicode::withoutWhiteSpace(invitation);
  // The prefix has 6 characters, so at least 15 must follow it. Nothing after the prefix is
  // decoded: each accepted invitation leads to the same made-up peer.
  if (!text.starts_with("marn1.") || text.size() < 21) return fake::error("invalid_request", "not an invitation");
  return beginJoin(device(7, "Garden Office", "windows", "connected", "192.168.1.61:47470", std::nullopt, true),
                   "invitation");
}

Expected<std::string, protocol::MarnError> FakeMarnService::pairNearby(const std::string& shortID) {
  auto it = std::find_if(nearbyList_.begin(), nearbyList_.end(),
                         [&](const protocol::NearbyDevice& n) { return n.shortId == shortID; });
  if (it == nearbyList_.end()) return fake::error("not_found", "not nearby");
  // A nearby device may list no addresses, and front() on an empty list would be undefined
  // behaviour, so an empty address stands in.
  const std::string address = it->addresses.empty() ? std::string() : it->addresses.front();
  return beginJoin(device(8, it->name, "macos", "connected", address, std::nullopt, true), "lan");
}

Expected<std::string, protocol::MarnError> FakeMarnService::pairAddress(const Strings& addresses) {
  const bool portless = std::any_of(addresses.begin(), addresses.end(),
                                    [](const std::string& a) { return a.find(':') == std::string::npos; });
  // The empty check is needed separately, because any_of is false for an empty list and front() is
  // called below.
  if (addresses.empty() || portless) return fake::error("invalid_request", "not an address with a port");
  return beginJoin(device(9, "Garden Office", "windows", "connected", addresses.front(), std::nullopt, true),
                   "invitation");
}

Expected<std::string, protocol::MarnError> FakeMarnService::pairCode(const std::string& code) {
  if (!pairingServiceOn()) return serviceOff();
  // Tested before the code is looked at, so once the count reaches 5 even the right code is
  // refused.
  if (wrongCodes_ > 4) return fake::error("rate_limited", "too many attempts");
  const std::string typed = fake::normalCode(code);
  const std::string valid = fake::normalCode(validCode);
  // Lengths are compared after both codes are normalised. A code of the wrong length counts as an
  // attempt and fails the call itself, with no pairing id and no events.
  if (typed.size() != valid.size()) {
    wrongCodes_ = fake::addSaturating(wrongCodes_, 1);
    return fake::error("invalid_code", "not a pairing code");
  }
  // A set codeOutcome_ takes precedence over a correct code, which lets a caller force a
  // particular failure.
  if (!codeOutcome_ && typed == valid) {
    return beginJoin(device(10, "Garden Office", "windows", "connected", "203.0.113.7:47470", std::nullopt, true),
                     "code");
  }
  // A code of the right length that does not lead to a join still makes the call succeed with an
  // id; the failure arrives as a PairingDone event. No entry is put in pairings_, so confirming or
  // cancelling that id later gives not_found.
  const std::string outcome = codeOutcome_.value_or("wrong_code");
  const std::string id = nextId("p");
  emit({client::MarnEvent::PairingUpdated{{id, "connecting", "joiner", "code"}}});
  emit({client::MarnEvent::PairingDone{failed(id, fake::error(outcome, outcome))}});
  return id;
}

client::MarnService::Call<std::string> FakeMarnService::pairWithInvitation(std::string invitation) {
  return answered<std::string>("pair_with_invitation", [=, this]() -> client::ServiceResult<std::string> {
    log("pair_with_invitation");
    return result(pairInvitation(invitation));
  });
}

client::MarnService::Call<std::string> FakeMarnService::pairWithNearby(std::string shortID) {
  return answered<std::string>("pair_with_nearby", [=, this]() -> client::ServiceResult<std::string> {
    log("pair_with_nearby");
    return result(pairNearby(shortID));
  });
}

client::MarnService::Call<std::string> FakeMarnService::pairWithAddress(Strings addresses) {
  return answered<std::string>("pair_with_address", [=, this]() -> client::ServiceResult<std::string> {
    log("pair_with_address");
    return result(pairAddress(addresses));
  });
}

client::MarnService::Call<std::string> FakeMarnService::pairWithCode(std::string code) {
  return answered<std::string>("pair_with_code", [=, this]() -> client::ServiceResult<std::string> {
    log("pair_with_code");
    return result(pairCode(code));
  });
}

// Offering a code.

Expected<std::string, protocol::MarnError> FakeMarnService::offerCode() {
  if (!pairingServiceOn()) return serviceOff();
  const std::string id = nextId("p");
  // An offered code exists only as this id until someone uses it. The entry in pairings_ is made
  // by pairingRequest, which is why cancelPairing has to check codeActive_ as well.
  codeActive_ = id;
  std::string compact = validCode;
  // Only the link carries the code without hyphens; the event also sends validCode unchanged.
  std::erase(compact, '-');
  emit({client::MarnEvent::PairingUpdated{{id, "connecting", "inviter", "code"}}});
  emit({client::MarnEvent::PairingCodeMade{{id, validCode, "ondrix-marn:pair#" + compact, 60}}});
  return id;
}

client::MarnService::Call<std::string> FakeMarnService::createPairingCode() {
  return answered<std::string>("create_pairing_code", [=, this]() -> client::ServiceResult<std::string> {
    log("create_pairing_code");
    return result(offerCode());
  });
}

client::MarnService::Done FakeMarnService::cancelPairingCode() {
  return answered<void>("cancel_pairing_code", [=, this]() -> client::ServiceResult<void> {
    log("cancel_pairing_code");
    if (!codeActive_) return fake::refused<void>(fake::error("not_found", "no code is active"));
    // Takes the id and clears the code in one step, so no code is active when the event goes out
    // and a second cancel gets not_found.
    const std::string id = *std::exchange(codeActive_, std::nullopt);
    emit({client::MarnEvent::PairingDone{failed(id, fake::error("cancelled", "withdrawn"))}});
    return fake::done();
  });
}

void FakeMarnService::simulateCodeExpired() {
  Lock lock(mu_);
  // Does nothing when no code is active, unlike cancelPairingCode, which refuses.
  if (!codeActive_) return;
  const std::string id = *std::exchange(codeActive_, std::nullopt);
  emit({client::MarnEvent::PairingDone{failed(id, fake::error("code_expired", "nobody entered the code"))}});
}

// Being asked.

std::string FakeMarnService::simulatePairingRequest(std::string name, std::string os, std::string entry) {
  Lock lock(mu_);
  return pairingRequest(std::move(name), std::move(os), std::move(entry));
}

// The body of simulatePairingRequest without the lock, which that wrapper takes. It plays the
// other computer asking to join and leaves the pairing in the inviter role until approvePairing is
// called.
std::string FakeMarnService::pairingRequest(std::string name, std::string os, std::string entry) {
  // A request that came by code continues under the id offerCode returned, so whoever offered the
  // code can follow it through. This must be read before codeActive_ is reset below.
  const std::string id = entry == "code" && codeActive_ ? *codeActive_ : nextId("p");
  protocol::TrustedDevice peer = device(11, name, os, "connected", "192.168.1.61:47470", std::nullopt, true);
  codeActive_.reset();
  statusValue_.pairingOpenSecs.reset();
  const bool byCode = entry == "code";
  emit({client::MarnEvent::PairingPeerSeen{{.pairingId = id,
                                            .role = "inviter",
                                            .entry = entry,
                                            .deviceId = peer.deviceId,
                                            .fingerprint = peer.fingerprint,
                                            .peerName = name,
                                            .peerOs = os}}});
  emit({client::MarnEvent::PairingUpdated{{id, "awaiting_pairing_approval", "inviter", entry}}});
  protocol::PairingRequest request{.pairingId = id,
                                   .deviceId = peer.deviceId,
                                   .fingerprint = peer.fingerprint,
                                   .peerName = name,
                                   .peerOs = os,
                                   .entry = entry,
                                   .approvalWindowSecs = settingsValue_.approvalWindowSecs};
  // A request by code carries neither a remote address nor a path; other entries get both.
  if (!byCode) {
    request.remoteAddress = "192.168.1.61:47470";
    request.path = "lan";
  }
  emit({client::MarnEvent::PairingRequested{std::move(request)}});
  pairings_[id] = Pairing{std::move(peer), "inviter", std::move(entry)};
  return id;
}

// Approving, confirming and ending.

void FakeMarnService::sendVerify(const std::string& pairingId) {
  auto it = pairings_.find(pairingId);
  if (it == pairings_.end()) return;
  Pairing& p = it->second;
  // confirmPairing refuses a matching answer until this is set.
  p.verifySent = true;
  emit({client::MarnEvent::PairingUpdated{{pairingId, "verifying_device_identity", p.role, p.entry}}});
  emit({client::MarnEvent::PairingVerifying{{pairingId, p.peer.deviceId, p.peer.fingerprint, p.peer.peerName, p.peer.os,
                                             kVerifyCode, kVerifyDisplay, 120, std::nullopt}}});
  // Only the inviter's peer confirms unprompted, after 2 seconds. For a joiner, the peer's
  // confirmation is scheduled by confirmPairing once the local user has confirmed.
  if (autoplay_ && p.role == "inviter") {
    after(2, [pairingId](FakeMarnService& s) { s.simulatePeerConfirmed(pairingId); });
  }
}

void FakeMarnService::simulatePeerApproved(const std::string& pairingId) {
  Lock lock(mu_);
  sendVerify(pairingId);
}

void FakeMarnService::simulatePeerConfirmed(const std::string& pairingId) {
  Lock lock(mu_);
  peerConfirmed(pairingId);
}

// One half of a two-sided agreement; confirmPairing is the other. Each records its own flag and
// finishes only if the other is already set, so the two may come in either order.
void FakeMarnService::peerConfirmed(const std::string& pairingId) {
  auto it = pairings_.find(pairingId);
  if (it == pairings_.end()) return;
  it->second.peerConfirmed = true;
  if (it->second.localConfirmed) finish(pairingId, std::nullopt);
}

void FakeMarnService::simulatePeerEnded(const std::string& pairingId, std::string code) {
  Lock lock(mu_);
  // The code doubles as the message. An id with no pairing is ignored by finish.
  finish(pairingId, fake::error(code, code));
}

client::MarnService::Done FakeMarnService::approvePairing(std::string pairingId, bool approve) {
  return answered<void>("approve_pairing", [=, this]() -> client::ServiceResult<void> {
    log(std::string("approve_pairing:") + fake::boolText(approve));
    // Guest sessions and pairings share this call and are told apart by id, with guests looked up
    // first.
    if (auto g = guests_.find(pairingId); g != guests_.end()) {
      // Only the hosting side can approve, and only while the request is still waiting; a repeated
      // approval is refused as not_found.
      if (g->second.role != "host" || g->second.state != "awaiting_approval")
        return fake::refused<void>(fake::error("not_found", "no such request"));
      if (approve) {
        guestVerify(pairingId);
        if (autoplay_) after(1.5, [pairingId](FakeMarnService& s) { s.simulateGuestConfirmed(pairingId); });
      } else {
        guests_.erase(g);
        emit({client::MarnEvent::PairingDone{failed(pairingId, fake::error("pairing_rejected", "rejected here"))}});
      }
      return fake::done();
    }
    auto it = pairings_.find(pairingId);
    // A joiner cannot approve its own request and gets the same answer as an unknown id.
    if (it == pairings_.end() || it->second.role != "inviter") return fake::refused<void>(noPairing());
    if (approve) {
      sendVerify(pairingId);
    } else {
      finish(pairingId, fake::error("pairing_rejected", "rejected here"));
    }
    return fake::done();
  });
}

client::MarnService::Done FakeMarnService::confirmPairing(std::string pairingId, bool matches) {
  return answered<void>("confirm_pairing", [=, this]() -> client::ServiceResult<void> {
    log(std::string("confirm_pairing:") + fake::boolText(matches));
    if (auto g = guests_.find(pairingId); g != guests_.end()) {
      Guest& guest = g->second;
      if (guest.state != "verifying")
        return fake::refused<void>(fake::error("invalid_request", "nothing to confirm yet"));
      if (!matches) {
        guests_.erase(g);
        emit({client::MarnEvent::PairingDone{failed(pairingId, fake::error("pairing_rejected", "the codes differ"))}});
        return fake::done();
      }
      guest.localConfirmed = true;
      if (guest.peerConfirmed) {
        guestStands(pairingId);
      } else if (autoplay_ && guest.role == "guest") {
        after(1, [pairingId](FakeMarnService& s) { s.simulateGuestConfirmed(pairingId); });
      }
      return fake::done();
    }
    auto it = pairings_.find(pairingId);
    if (it == pairings_.end()) return fake::refused<void>(noPairing());
    // Comes before the verifySent check, so the user can back out at any stage, even before a code
    // has been shown.
    if (!matches) {
      finish(pairingId, fake::error("cancelled", "cancelled here"));
      return fake::done();
    }
    if (!it->second.verifySent) return fake::refused<void>(fake::error("invalid_request", "nothing to confirm yet"));
    it->second.localConfirmed = true;
    if (it->second.peerConfirmed) {
      finish(pairingId, std::nullopt);
    } else if (autoplay_) {
      // An inviter may then have two timers running. If the user confirms 0.5 seconds after the
      // code appears, this one fires at 1.7 and finishes the pairing; the one from sendVerify
      // fires at 2, finds no entry and returns.
      after(1.2, [pairingId](FakeMarnService& s) { s.simulatePeerConfirmed(pairingId); });
    }
    return fake::done();
  });
}

client::MarnService::Done FakeMarnService::cancelPairing(std::string pairingId) {
  return answered<void>("cancel_pairing", [=, this]() -> client::ServiceResult<void> {
    log("cancel_pairing");
    // An active guest session is not ended here; its id falls through to the checks below.
    if (auto g = guests_.find(pairingId); g != guests_.end() && g->second.state != "active") {
      guests_.erase(g);
      emit({client::MarnEvent::PairingDone{failed(pairingId, fake::error("cancelled", "cancelled here"))}});
      return fake::done();
    }
    // An empty codeActive_ never equals an id, so this needs no separate check.
    if (codeActive_ == pairingId) {
      codeActive_.reset();
      emit({client::MarnEvent::PairingDone{failed(pairingId, fake::error("cancelled", "withdrawn"))}});
      return fake::done();
    }
    if (!pairings_.contains(pairingId)) return fake::refused<void>(noPairing());
    finish(pairingId, fake::error("cancelled", "cancelled here"));
    return fake::done();
  });
}

// The single way out for an entry in pairings_: an error means failure, nullopt means success. The
// entry is removed before any event is emitted, so a second finish for the same id does nothing.
void FakeMarnService::finish(const std::string& pairingId, std::optional<protocol::MarnError> e) {
  auto it = pairings_.find(pairingId);
  if (it == pairings_.end()) return;
  // Moved out first because the erase destroys the entry, while its role, entry and peer are still
  // needed.
  Pairing p = std::move(it->second);
  pairings_.erase(it);
  if (e) {
    emit({client::MarnEvent::PairingUpdated{{pairingId, "failed", p.role, p.entry}}});
    emit({client::MarnEvent::PairingDone{failed(pairingId, std::move(*e))}});
    return;
  }
  protocol::TrustedDevice fresh = std::move(p.peer);
  const double at = now();
  fresh.pairedAt = at;
  fresh.lastConnectedAt = at;
  std::optional<std::string> replaced;
  if (repairTarget_) {
    const protocol::TrustedDevice* old = findDevice(*repairTarget_);
    // Settings and transfers are carried over only when the repaired computer comes back under a
    // new device id. With the same id there is nothing to replace, and the erase further down
    // drops the old entry.
    if (old != nullptr && old->deviceId != fresh.deviceId) {
      fresh.localName = old->name();
      fresh.requireApproval = old->requireApproval;
      fresh.pendingTransfers = old->pendingTransfers;
      // Copied because the erase below can invalidate old, and the id is still needed for the
      // transfers and the event.
      const std::string oldId = old->deviceId;
      std::erase_if(deviceList_, [&](const protocol::TrustedDevice& d) { return d.deviceId == oldId; });
      for (protocol::TransferInfo& t : transferList_) {
        // Transfers that have ended keep the old device id as history; unfinished ones move to the
        // new device, each with its own event.
        if (t.deviceId != oldId || fake::ended(t.state)) continue;
        t.deviceId = fresh.deviceId;
        emit({client::MarnEvent::TransferUpdated{t}});
      }
      replaced = oldId;
    }
  }
  // Reached only on success. A failed attempt returns earlier and leaves the target set, so a
  // later attempt can still replace the old device.
  repairTarget_.reset();
  // Pairing again with a known device replaces its entry instead of adding a second one, so the id
  // stays unique and the device moves to the end of the list.
  std::erase_if(deviceList_, [&](const protocol::TrustedDevice& d) { return d.deviceId == fresh.deviceId; });
  deviceList_.push_back(fresh);
  emit({client::MarnEvent::PairingUpdated{{pairingId, "completed", p.role, p.entry}}});
  emit({client::MarnEvent::PairingDone{
      {.pairingId = pairingId, .ok = true, .device = fresh, .replacedDeviceId = replaced}}});
  emit({client::MarnEvent::DevicesChanged{deviceList_}});
}

}  // namespace marn::kit::simulated
