/*
 * Turns the guest flow and its values into what the sheet shows, without widgets or state of its
 * own. The flow's variant decides the step and the waiting line, while a running session is judged
 * by its state string. Names from the other side go through SafeText::isolated before they join a
 * text. Codes are cut at character boundaries and not at bytes, so a character of several bytes
 * stays whole.
 */
#include "app/ui/sheets/guest_rules.h"

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/unicode.h"

namespace marn::ui::sheets {

using kit::model::GuestFlow;
using kit::strings::L10n;

GuestStepKind guestStepKind(const std::optional<GuestFlow>& flow) {
  if (!flow) return GuestStepKind::none;
  // The lambda is compiled once per case of the variant and keeps just the matching return. A new
  // case without a line here would return void, which std::visit rejects because the results must
  // share one type, so the build fails until a step is chosen.
  return std::visit(
      [](const auto& step) {
        using S = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<S, GuestFlow::Intro>) return GuestStepKind::intro;
        if constexpr (std::is_same_v<S, GuestFlow::Inviting>) return GuestStepKind::invitation;
        if constexpr (std::is_same_v<S, GuestFlow::InvitationText>) return GuestStepKind::invitationText;
        if constexpr (std::is_same_v<S, GuestFlow::Request>) return GuestStepKind::request;
        if constexpr (std::is_same_v<S, GuestFlow::Expired>) return GuestStepKind::expired;
        if constexpr (std::is_same_v<S, GuestFlow::Ended>) return GuestStepKind::ended;
        if constexpr (std::is_same_v<S, GuestFlow::Join>) return GuestStepKind::join;
        // Connecting and awaiting approval share one step, so going from one to the other changes
        // its line and not the step.
        if constexpr (std::is_same_v<S, GuestFlow::Connecting>) return GuestStepKind::waiting;
        if constexpr (std::is_same_v<S, GuestFlow::AwaitingApproval>) return GuestStepKind::waiting;
        if constexpr (std::is_same_v<S, GuestFlow::Verify>) return GuestStepKind::verify;
        if constexpr (std::is_same_v<S, GuestFlow::Active>) return GuestStepKind::session;
      },
      flow->value);
}

std::string guestWaitingText(const GuestFlow& flow) {
  if (std::holds_alternative<GuestFlow::Connecting>(flow.value)) return L10n::stateConnecting();
  if (const auto* awaiting = std::get_if<GuestFlow::AwaitingApproval>(&flow.value)) {
    return awaiting->name ? L10n::enterWaiting(kit::strings::SafeText::isolated(*awaiting->name))
                          : L10n::stateAwaitingApproval();
  }
  return {};
}

std::string groupedCode(const std::string& code) {
  const std::vector<std::size_t> at = kit::strings::unicode::characterBoundaries(code);
  // The boundaries include start and end, so six characters have seven. For "123456" at[3] is 3,
  // which gives "123 456".
  if (at.size() != 7) return code;
  return code.substr(0, at[3]) + " " + code.substr(at[3]);
}

std::string spokenCode(const std::string& code) {
  const std::vector<std::size_t> at = kit::strings::unicode::characterBoundaries(code);
  std::string spoken;
  // Each pair of neighboring boundaries encloses one character, and "i + 1 <" also covers an empty
  // list. "123" becomes "1 2 3", with no blank at either end.
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    if (i > 0) spoken += ' ';
    spoken += code.substr(at[i], at[i + 1] - at[i]);
  }
  return spoken;
}

GuestSessionState guestSessionState(const std::string& state) {
  // The order is that of the struct's fields: live, interrupted, canSend. "transferring" gives
  // true, false, false, and an unknown state leaves all three false.
  return {state == "ready" || state == "transferring", state == "interrupted", state == "ready"};
}

std::string guestStateText(const GuestFlow::Active& session, const std::string& time) {
  if (session.state == "connecting") return L10n::guestStateConnecting();
  if (session.state == "interrupted") return L10n::guestStateInterrupted(time);
  if (session.state == "transferring") return L10n::stateTransferring();
  // A state not named above also ends here and gets the ready line, worded by side.
  return session.host ? L10n::guestStateReady() : L10n::guestStateReadyGuest(kit::strings::SafeText::isolated(session.name));
}

std::string guestOfferTitle(const kit::protocol::Offer& offer) {
  if (offer.transfer.isText()) return L10n::macTextTitle();
  std::string title;
  // Names after the second are dropped without a sign: "a", "b" and "c" give "a, b". An empty list
  // gives an empty title.
  for (std::size_t i = 0; i < offer.topLevel.size() && i < 2; ++i) {
    if (i > 0) title += ", ";
    title += kit::strings::SafeText::isolated(offer.topLevel[i]);
  }
  return title;
}

}  // namespace marn::ui::sheets
