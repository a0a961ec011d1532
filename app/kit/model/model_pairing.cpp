// The pairing flow behind the pairing sheet: opening this computer, joining a nearby one,
// answering a request, comparing the codes, the core's pairing events and the texts of a
// failed pairing. A join's answer and its events may come in either order; what arrives
// before the id is known is held and replayed by began(), so both orders end alike.
#include <utility>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"

namespace marn::kit::model {
namespace {

using Flow = PairingFlow;

// False both for a closed sheet and for another step, so callers may pass the flow without testing
// it for empty first.
template <typename Step>
bool shows(const std::optional<PairingFlow>& flow) {
  return flow && flow->get<Step>() != nullptr;
}

PairingFlow::Failed stopped(std::string text) { return {strings::L10n::pairFailedTitle(), std::move(text)}; }

// Reduces the answer to a repair to the plain pairing id the other ways give. A success without an
// id becomes an "internal" error, because began() could match no event to it.
client::ServiceResult<std::string> startedID(client::ServiceResult<protocol::RepairStarted> started) {
  if (!started.ok()) return std::move(started.error());
  if (!started.value().pairingId)
    return client::ServiceError{protocol::MarnError{"internal", "no pairing id", std::nullopt}};
  return std::move(*started.value().pairingId);
}

}  // namespace

// Sends one way of pairing to the service call that fits it and gives back the pairing id. It
// changes nothing in the model: the caller sets pairingStarting before the call, hands the id to
// began() on success and clears the flag on failure. While a repair target is set, each way goes
// to repairDevice() with that target instead.
boost::asio::awaitable<client::ServiceResult<std::string>> AppModel::startPairing(protocol::RepairWay way) {
  if (const std::optional<std::string> target = repairTarget.get()) {
    co_return startedID(co_await service_->repairDevice(*target, std::move(way)));
  }
  // The pointers taken here point into `way`, which is this coroutine's own parameter and so lives
  // until the request is answered.
  if (auto* near = std::get_if<protocol::RepairWay::Nearby>(&way.way))
    co_return co_await service_->pairWithNearby(near->shortID);
  if (auto* code = std::get_if<protocol::RepairWay::Code>(&way.way))
    co_return co_await service_->pairWithCode(code->code);
  if (auto* text = std::get_if<protocol::RepairWay::Invitation>(&way.way)) {
    co_return co_await service_->pairWithInvitation(text->code);
  }
  if (auto* list = std::get_if<protocol::RepairWay::Addresses>(&way.way)) {
    co_return co_await service_->pairWithAddress(list->addresses);
  }
  // A way that none of the branches above takes ends here and makes a code.
  co_return co_await service_->createPairingCode();
}

void AppModel::addDevice() {
  if (pairing.get()) return;
  // The choose step is set before the window is asked for, because waitToBePaired() records the
  // window's end only while that step shows.
  pairing.set(Flow{Flow::Choose{}});
  waitToBePaired();
}

// Opens the choose step for a device that is already known. The target set here is what turns the
// later start, window or invitation into a repair of that device; it holds until endPairing() or a
// successful finish clears it. The test for an open flow comes first, so a running flow never gets
// another target.
void AppModel::pairAgain(const protocol::TrustedDevice& d) {
  const NotifyBatch batch;
  if (pairing.get()) return;
  repairTarget.set(d.deviceId);
  pairing.set(Flow{Flow::Choose{}});
}

void AppModel::waitToBePaired() {
  // The lambda captures nothing and takes the model and the target as parameters. Parameters are
  // kept in the coroutine's frame, while captures would be gone with the lambda when this function
  // returns. The shared pointer keeps the model alive while the request is out.
  auto open = [](std::shared_ptr<AppModel> self, std::optional<std::string> target) -> Task {
    // Stays empty when the request fails, and then no window is recorded. This is a length, while
    // pairingOpenUntil holds a moment: 120 seconds granted when now() is 1000 gives 1120.
    std::optional<std::int64_t> seconds;
    if (target) {
      protocol::RepairWay way{protocol::RepairWay::Open{}};
      client::ServiceResult<protocol::RepairStarted> r = co_await self->service_->repairDevice(*target, std::move(way));
      if (r.ok()) seconds = r.value().seconds;
    } else {
      std::optional<std::int64_t> coreChooses;
      client::ServiceResult<std::int64_t> r = co_await self->service_->openPairing(coreChooses);
      if (r.ok()) seconds = r.value();
    }
    // The user may have moved on meanwhile; only the choose step shows the window.
    if (seconds && shows<Flow::Choose>(self->pairing.get())) self->pairingOpenUntil.set(self->now() + *seconds);
  };
  detach(open(shared_from_this(), repairTarget.get()));
}

AppModel::Task AppModel::pair(protocol::NearbyDevice n) {
  // The name and the flag are set before the request goes out. Events may overtake the answer:
  // pairingFinished() holds one without a known id only while pairingStarting is true, and
  // pairingProblem() takes the name from pairingPeer.
  pairingPeer = n.name;
  pairingStarting = true;
  protocol::RepairWay way{protocol::RepairWay::Nearby{n.shortId}};
  client::ServiceResult<std::string> id = co_await startPairing(std::move(way));
  if (id.ok()) {
    const std::optional<PairingFlow>& step = pairing.get();
    // An early event may already have moved the sheet on, so a step such as AwaitingApproval is
    // left alone. This comes before began(), since a finish replayed there is ignored without an
    // open step, and setting Connecting afterwards would cover its result.
    if (!step || step->get<Flow::Choose>() != nullptr) pairing.set(Flow{Flow::Connecting{}});
    began(id.value());
    co_return;
  }
  pairingStarting = false;
  if (const protocol::MarnError* e = client::marnError(id.error())) {
    pairing.set(Flow{pairingProblem(*e)});
  } else {
    pairing.set(Flow{stopped(strings::L10n::errorSecure(strings::SafeText::isolated(n.name)))});
  }
}

// Makes the id known and replays what came before it. The id is set first because
// pairingFinished() compares against it. The code goes before the finish, whose outcome can depend
// on the step shown: "code_expired" leads to CodeExpired only from the Code step.
void AppModel::began(const std::string& pairingId) {
  const NotifyBatch batch;
  pairingID_ = pairingId;
  pairingStarting = false;
  // The exchange empties codeEarly even when the ids differ, so an early code of another pairing
  // is dropped here.
  if (std::optional<protocol::PairingCode> early = std::exchange(codeEarly, std::nullopt);
      early && early->pairingId == pairingId) {
    pairingCode(*early);
  }
  // The extracted node owns its event, which therefore outlives the clear() below.
  auto held = finishedEarly_.extract(pairingId);
  // Finish events of other pairings were never this flow's.
  finishedEarly_.clear();
  if (held) pairingFinished(held.mapped());
}

AppModel::Task AppModel::answerRequest(bool approve) {
  // A copy, because endPairing() below empties the flow that `shown` would otherwise point into.
  const std::optional<PairingFlow> step = pairing.get();
  const auto* shown = step ? step->get<Flow::Request>() : nullptr;
  if (shown == nullptr) co_return;
  const protocol::PairingRequest request = shown->request;
  // A decline closes the sheet and forgets the id before the core is told, so the finish event
  // that may follow finds no flow to change.
  if (!approve) endPairing();
  client::ServiceResult<void> answered = co_await service_->approvePairing(request.pairingId, approve);
  // An approved request waits for the verify event; a failed decline has nothing to show.
  if (!answered.ok() && approve)
    pairing.set(Flow{stopped(strings::L10n::enterNoAnswer(strings::SafeText::isolated(request.peerName)))});
}

AppModel::Task AppModel::confirmCode(bool matches) {
  const std::optional<PairingFlow> step = pairing.get();
  const auto* shown = step ? step->get<Flow::Verify>() : nullptr;
  if (shown == nullptr) co_return;
  const protocol::PairingVerify verify = shown->verify;
  if (matches) {
    pairing.set(Flow{Flow::Verify{verify, shown->shown, true}});
  } else {
    // Set before the request, as the finish event may come before its answer. From then on
    // pairingProblem() gives the text for differing codes whatever error code arrives, until
    // endPairing() clears the flag.
    saidDifferent = true;
  }
  client::ServiceResult<void> answered = co_await service_->confirmPairing(verify.pairingId, matches);
  if (!answered.ok())
    pairing.set(Flow{stopped(strings::L10n::errorSecure(strings::SafeText::isolated(verify.peerName)))});
}

AppModel::Task AppModel::cancelPairing() {
  // The step, the id and madeCode are copied first, because endPairing() clears all three and they
  // decide below what the core is asked.
  const std::optional<PairingFlow> step = pairing.get();
  const std::optional<std::string> id = pairingID_;
  const bool made = madeCode;
  // The sheet closes before the core is asked anything; the core's answers are not waited for.
  endPairing();
  if (!step) co_return;
  // These two steps wait for another computer to come, so the open pairing is closed rather than
  // one pairing cancelled by id.
  if (step->get<Flow::Invitation>() != nullptr || step->get<Flow::Choose>() != nullptr) {
    (void)co_await service_->closePairing();
    co_return;
  }
  // The other steps, such as Done, Failed or Paste, have nothing under way at the core to cancel.
  const bool running = step->get<Flow::Code>() != nullptr || step->get<Flow::Request>() != nullptr ||
                       step->get<Flow::Verify>() != nullptr || step->get<Flow::Connecting>() != nullptr ||
                       step->get<Flow::AwaitingApproval>() != nullptr;
  if (!running) co_return;
  if (id) {
    (void)co_await service_->cancelPairing(*id);
  } else if (made) {
    (void)co_await service_->cancelPairingCode();
  }
}

// Puts the whole flow back to its start without asking the core anything. Whatever is added to the
// flow's state must be reset here too: a repair target left over would turn the next pairing into
// a repair, and a leftover saidDifferent or madeCode would change the text of its failure.
void AppModel::endPairing() {
  const NotifyBatch batch;
  pairing.set(std::nullopt);
  pairingID_.reset();
  pairingPeer.reset();
  pairingPeerInfo.set(std::nullopt);
  repairTarget.set(std::nullopt);
  pairingOpenUntil.set(std::nullopt);
  saidDifferent = false;
  pairingStarting = false;
  madeCode = false;
  finishedEarly_.clear();
  codeEarly.reset();
}

// Once the id is known it alone decides. Before that, a pairing counts when one of its events is
// being held for began().
bool AppModel::isDevicePairing(const std::string& pairingId) const {
  if (pairingID_) return *pairingID_ == pairingId;
  return finishedEarly_.contains(pairingId) || (codeEarly && codeEarly->pairingId == pairingId);
}

void AppModel::pairingUpdated(const protocol::PairingUpdate& update) {
  if (update.role != "joiner") return;
  // With a known id only that pairing is followed. Without one, an update counts while a start is
  // out or while no sheet is open; in the second case it opens the sheet itself.
  const bool followed = pairingID_ ? *pairingID_ == update.pairingId : pairingStarting || !pairing.get();
  if (!followed) return;
  const std::optional<PairingFlow>& step = pairing.get();
  if (update.state == "connecting") {
    // Moves forward only: a late "connecting" does not take the sheet back from AwaitingApproval
    // or Verify.
    if (!step || step->get<Flow::Choose>() != nullptr) pairing.set(Flow{Flow::Connecting{}});
  } else if (update.state == "awaiting_pairing_approval") {
    // Only the steps that come before approval give way, so a code comparison or a result on
    // screen stays.
    if (!step || shows<Flow::Paste>(step) || shows<Flow::EnterCode>(step) || shows<Flow::Choose>(step) ||
        shows<Flow::Connecting>(step)) {
      pairing.set(Flow{Flow::AwaitingApproval{}});
    }
  }
}

void AppModel::pairingRequested(const protocol::PairingRequest& request) {
  // One request at a time: another that comes while one is answered or verified is dropped.
  if (shows<Flow::Request>(pairing.get()) || shows<Flow::Verify>(pairing.get())) return;
  pairingID_ = request.pairingId;
  pairingPeer = request.peerName;
  // The step holds the moment the request runs out, not the length: a window of 60 seconds at 1000
  // gives 1060.
  pairing.set(Flow{Flow::Request{request, now() + static_cast<double>(request.approvalWindowSecs)}});
  // Posted whatever the notification preferences say: the request expires unanswered.
  notify({MarnNotification::Kind::pairingRequest,
          strings::L10n::requestNotification(strings::SafeText::isolated(request.peerName)), std::nullopt,
          request.pairingId});
}

void AppModel::pairingFinished(const protocol::PairingFinished& finished) {
  if (!pairingID_) {
    // While a start is out, nobody can tell yet which finish is its own, so each is kept under its
    // id, a later one replacing an earlier one with the same id. With no start out the event is
    // dropped.
    if (pairingStarting) finishedEarly_.insert_or_assign(finished.pairingId, finished);
    return;
  }
  if (*pairingID_ != finished.pairingId || !pairing.get()) return;
  // A success that names no device is treated as a failure, with the code "internal" when no error
  // came along.
  if (finished.ok && finished.device) {
    repairTarget.set(std::nullopt);
    pairing.set(Flow{Flow::Done{*finished.device}});
    selectedDevice.set(finished.device->deviceId);
    return;
  }
  const std::string code = finished.error ? finished.error->code : "internal";
  const PairingFlow step = *pairing.get();
  if (step.get<Flow::Code>() != nullptr && code == "code_expired") {
    pairingID_.reset();
    pairing.set(Flow{Flow::CodeExpired{}});
  } else if ((step.get<Flow::Code>() != nullptr || step.get<Flow::CodeExpired>() != nullptr) && code == "cancelled") {
    // This computer withdrew its own code; the step already says so.
  } else if (code == "code_unavailable") {
    // That pairing is over and the user may type another code, so its id is forgotten and further
    // events for it no longer match.
    pairingID_.reset();
    pairing.set(Flow{Flow::EnterCode{strings::L10n::errorCodeInvalid(), std::nullopt}});
  } else {
    pairing.set(Flow{pairingProblem(protocol::MarnError{code, "", std::nullopt})});
  }
}

PairingFlow::Failed AppModel::pairingProblem(const protocol::MarnError& error) const {
  // The peer's name goes into the sentence isolated; the words for an unnamed one are ours.
  std::optional<std::string> name;
  if (pairingPeer) name = strings::SafeText::isolated(*pairingPeer);
  // With no name known, a computer that joins speaks of "the other computer", while one that made
  // a code leaves the name empty and gets the wording without a name. On "timeout" the first gets
  // enterNoAnswer and the second errorInvitationExpired.
  if (!name && !madeCode) name = strings::L10n::pairOtherComputer();
  const std::string& c = error.code;
  auto named = [&](std::string (*withName)(std::string_view), std::string without) {
    return stopped(name ? withName(*name) : std::move(without));
  };
  // Tested before any code, since the user's own answer explains the failure better than the error
  // that follows from it.
  if (saidDifferent) return stopped(strings::L10n::pairFailedText());
  if (c == "pairing_rejected" || c == "declined")
    return named(&strings::L10n::enterRejected, strings::L10n::errorInvitationExpired());
  if (c == "timeout") return named(&strings::L10n::enterNoAnswer, strings::L10n::errorInvitationExpired());
  if (c == "cancelled_by_peer" || c == "cancelled" || c == "connection_lost") {
    return named(&strings::L10n::errorPairingCancelled, strings::L10n::pairFailedText());
  }
  // The 60 seconds are fixed here and not read from the error.
  if (c == "rate_limited") return stopped(strings::L10n::errorPairingTooManyAttempts(strings::Texts::duration(60)));
  if (c == "pairing_closed") return stopped(strings::L10n::errorPairingClosed());
  if (c == "wrong_purpose") return stopped(strings::L10n::guestWrongPurpose());
  if (c == "unreachable") return stopped(strings::L10n::errorPairingNoPath());
  if (c == "pairing_service_unavailable" || c == "pairing_service_off")
    return stopped(strings::L10n::errorServiceUnreachable());
  if (c == "wrong_code") return stopped(strings::L10n::macCodeWrong());
  if (c == "code_unavailable" || c == "code_expired" || c == "invalid_code")
    return stopped(strings::L10n::errorCodeInvalid());
  if (c == "version_unsupported") return stopped(strings::L10n::errorVersion(name.value_or("")));
  // Codes not listed above end here, among them the "internal" that startedID() and
  // pairingFinished() put in.
  return named(&strings::L10n::errorSecure, strings::L10n::errorPairingNoPath());
}

}  // namespace marn::kit::model
