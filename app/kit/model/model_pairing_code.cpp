// Pairing by a short code through the pairing service: the readiness rule and its notice,
// making a code to show, typing the other computer's code (and the lock after the core
// says "rate_limited"), the pairing_code event, and the switch that turns the service on
// or off. Codes are secrets of the two users: nothing here writes one anywhere but the sheet.
#include <unicode/uchar.h>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::model {
namespace {

using Flow = PairingFlow;

// The core decides how many wrong codes it takes; the model only holds the entry back.
constexpr double kCodeLock = 60;

}  // namespace

// Tests run in a fixed order: service present, notice seen, setting on. The first that fails puts
// its own step into pairing, so a caller that gets false must leave the flow alone. On true the
// flow is untouched.
bool AppModel::serviceReady(CodeAction action) {
  if (!hasPairingService()) {
    pairing.set(Flow{Flow::ServiceUnavailable{}});
    return false;
  }
  if (!preferences_->serviceNoticeShown().get()) {
    // The step carries the action, so useService() can go on with it once the user agrees.
    pairing.set(Flow{Flow::ServiceInfo{action}});
    return false;
  }
  const std::optional<protocol::Settings>& s = settings.get();
  // Settings that have not arrived count as off.
  if (s && s->pairingServiceEnabled == true) return true;
  pairing.set(Flow{Flow::ServiceOff{}});
  return false;
}

AppModel::Task AppModel::generateCode() {
  if (!serviceReady(CodeAction::generate)) co_return;
  pairing.set(Flow{Flow::Connecting{}});
  // Clearing the ID and raising the flag before the await lets pairingCode() keep a code event
  // that comes in before startPairing() has returned the ID it belongs to.
  pairingID_.reset();
  pairingStarting = true;
  madeCode = true;
  protocol::RepairWay way{protocol::RepairWay::CreateCode{}};
  client::ServiceResult<std::string> id = co_await startPairing(std::move(way));
  if (id.ok()) {
    began(id.value());
    co_return;
  }
  pairingStarting = false;
  const protocol::MarnError* e = client::marnError(id.error());
  if (e != nullptr && e->code == "pairing_service_off") {
    pairing.set(hasPairingService() ? Flow{Flow::ServiceOff{}} : Flow{Flow::ServiceUnavailable{}});
  } else {
    pairing.set(Flow{Flow::Failed{strings::L10n::pairFailedTitle(), strings::L10n::errorServiceUnreachable()}});
  }
}

void AppModel::pairingCode(const protocol::PairingCode& code) {
  if (!pairingID_) {
    if (pairingStarting) codeEarly = code;
    return;
  }
  if (*pairingID_ != code.pairingId) return;
  const std::optional<PairingFlow>& step = pairing.get();
  // Only a sheet still connecting or already showing a code takes the event, so a late one cannot
  // reopen a closed sheet or replace another step.
  if (!step || (step->get<Flow::Connecting>() == nullptr && step->get<Flow::Code>() == nullptr)) return;
  // Expiry runs on the local clock from the moment of arrival: at 1000 with 120 seconds it is
  // 1120.
  pairing.set(Flow{Flow::Code{code.code, now() + static_cast<double>(code.seconds), code.seconds}});
}

void AppModel::enterCode() {
  if (serviceReady(CodeAction::enter)) pairing.set(Flow{Flow::EnterCode{}});
}

AppModel::Task AppModel::submitCode(std::string typed) {
  pairingID_.reset();
  pairingStarting = true;
  protocol::RepairWay way{protocol::RepairWay::Code{std::move(typed)}};
  client::ServiceResult<std::string> id = co_await startPairing(std::move(way));
  if (id.ok()) {
    // The user may have left the entry step during the await; any step other than EnterCode is
    // kept.
    if (const std::optional<PairingFlow>& step = pairing.get(); step && step->get<Flow::EnterCode>() != nullptr) {
      pairing.set(Flow{Flow::Connecting{}});
    }
    began(id.value());
    co_return;
  }
  pairingStarting = false;
  const protocol::MarnError* e = client::marnError(id.error());
  // An error that is not a MarnError gives an empty code and so ends in the last branch, as
  // unreachable.
  const std::string code = e != nullptr ? e->code : "";
  if (code == "rate_limited") {
    // Submitted at 1000, the entry is held until 1060; tick() then lifts the lock.
    pairing.set(Flow{Flow::EnterCode{strings::L10n::errorPairingTooManyAttempts(strings::Texts::duration(kCodeLock)),
                                     now() + kCodeLock}});
  } else if (code == "invalid_code" || code == "invalid_request" || code == "code_unavailable") {
    pairing.set(Flow{Flow::EnterCode{strings::L10n::errorCodeInvalid(), std::nullopt}});
  } else if (code == "pairing_service_off") {
    pairing.set(hasPairingService() ? Flow{Flow::ServiceOff{}} : Flow{Flow::ServiceUnavailable{}});
  } else {
    pairing.set(Flow{Flow::EnterCode{strings::L10n::errorServiceUnreachable(), std::nullopt}});
  }
}

void AppModel::clearPairingError() {
  const std::optional<PairingFlow>& step = pairing.get();
  const auto* entry = step ? step->get<Flow::EnterCode>() : nullptr;
  // The lock is carried over, so clearing the message does not shorten the wait.
  if (entry != nullptr) pairing.set(Flow{Flow::EnterCode{std::nullopt, entry->lockedUntil}});
}

AppModel::Task AppModel::useService() {
  // A copy, because notice points into it.
  const std::optional<PairingFlow> step = pairing.get();
  const auto* notice = step ? step->get<Flow::ServiceInfo>() : nullptr;
  if (notice == nullptr) co_return;
  const CodeAction then = notice->then;
  protocol::SettingsChange change{};
  change.pairingServiceEnabled = true;
  co_await update(std::move(change));
  const std::optional<protocol::Settings>& s = settings.get();
  // The outcome is read from the settings after the update. Unless they show the service on, the
  // notice is not marked as shown and will come up again.
  if (!s || s->pairingServiceEnabled != true) {
    pairing.set(Flow{Flow::ServiceUnavailable{}});
    co_return;
  }
  // Must come before the calls below: serviceReady() would otherwise lead straight back to the
  // notice.
  preferences_->setServiceNoticeShown(true);
  if (then == CodeAction::generate) {
    co_await generateCode();
  } else if (serviceReady(CodeAction::enter)) {
    pairing.set(Flow{Flow::EnterCode{}});
  }
}

// Turning on does nothing without a service and leaves internetReachable alone; turning off clears
// both settings.
AppModel::Task AppModel::setPairingService(bool on) {
  protocol::SettingsChange change{};
  change.pairingServiceEnabled = on;
  if (on) {
    if (!hasPairingService()) co_return;
  } else {
    // Without the service nobody can find this computer across the internet either.
    change.internetReachable = false;
  }
  co_await update(std::move(change));
}

// True as soon as one letter or number of any script is present; length is not checked. "--" gives
// false, "-a" gives true.
bool AppModel::isCompleteCode(std::string_view typed) {
  return strings::unicode::anyScalar(
      typed, [](char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; });
}

}  // namespace marn::kit::model
