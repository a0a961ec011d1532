/*
 * Maps the pairing flow to what the sheet shows for it. pairingStep picks the kind of step from
 * the type held in the flow's variant; pairingMessage and waitingText supply the content for the
 * two kinds that serve several cases, and return nothing for cases outside their own. The
 * functions are pure, so the same flow gives the same result. Names of the other device pass
 * through SafeText::isolated before they go into a sentence.
 */
#include "app/ui/sheets/pairing_steps.h"

#include <type_traits>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"

namespace marn::ui::sheets {

using Flow = kit::model::PairingFlow;
using kit::strings::L10n;

// The type is tested at compile time for each alternative. The last branch takes whatever is not
// named above it, such as Done or Failed, so a case added to the flow shows as a message until it
// gets a branch of its own.
PairingStep pairingStep(const Flow& flow) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Flow::Choose>) return PairingStep::choose;
        else if constexpr (std::is_same_v<C, Flow::Invitation>) return PairingStep::invitation;
        else if constexpr (std::is_same_v<C, Flow::Paste>) return PairingStep::paste;
        else if constexpr (std::is_same_v<C, Flow::ServiceInfo>) return PairingStep::serviceInfo;
        else if constexpr (std::is_same_v<C, Flow::Code>) return PairingStep::code;
        else if constexpr (std::is_same_v<C, Flow::CodeExpired>) return PairingStep::codeExpired;
        else if constexpr (std::is_same_v<C, Flow::EnterCode>) return PairingStep::enterCode;
        else if constexpr (std::is_same_v<C, Flow::ResetIdentity>) return PairingStep::resetIdentity;
        else if constexpr (std::is_same_v<C, Flow::Request>) return PairingStep::request;
        else if constexpr (std::is_same_v<C, Flow::Verify>) return PairingStep::verify;
        else if constexpr (std::is_same_v<C, Flow::Connecting> || std::is_same_v<C, Flow::AwaitingApproval>)
          return PairingStep::waiting;
        else return PairingStep::message;
      },
      flow.value);
}

// The two flags at the end of each message are back and settings, in that order: ServiceOff sets
// both, ServiceUnavailable sets back alone.
std::optional<PairingMessage> pairingMessage(const Flow& flow) {
  using Tint = PairingMessage::Tint;
  if (flow.get<Flow::ServiceOff>()) {
    return PairingMessage{"icloud.slash", Tint::secondary, L10n::addCodeTitle(), L10n::errorServiceOff(),
                          L10n::commonClose(), true, true};
  }
  if (flow.get<Flow::ServiceUnavailable>()) {
    return PairingMessage{"icloud.slash", Tint::secondary, L10n::addCodeTitle(), L10n::macServiceUnavailable(),
                          L10n::commonClose(), true, false};
  }
  if (const auto* done = flow.get<Flow::Done>()) {
    return PairingMessage{"checkmark.seal.fill",
                          Tint::success,
                          L10n::pairDoneTitle(kit::strings::SafeText::isolated(done->device.name())),
                          L10n::pairDoneText(),
                          L10n::commonDone(),
                          false,
                          false};
  }
  if (const auto* failed = flow.get<Flow::Failed>()) {
    return PairingMessage{"xmark.shield", Tint::secondary, failed->title, failed->text, L10n::commonClose(), false,
                          false};
  }
  return std::nullopt;
}

// The peer counts only while approval is awaited: Connecting gives the connecting text even when a
// peer is passed.
std::optional<std::string> waitingText(const Flow& flow, const std::optional<kit::protocol::PairingPeer>& peer) {
  if (flow.get<Flow::Connecting>()) return L10n::stateConnecting();
  if (!flow.get<Flow::AwaitingApproval>()) return std::nullopt;
  if (peer) return L10n::enterWaiting(kit::strings::SafeText::isolated(peer->peerName));
  return L10n::stateAwaitingApproval();
}

}  // namespace marn::ui::sheets
