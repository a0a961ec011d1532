#pragma once
// What the guest sheet reads off the model's guest flow: the step each case shows, the
// waiting line, the verification code as it is shown and read out, and the session's state
// line and controls.
#include <optional>
#include <string>

#include "app/kit/model/flows.h"
#include "app/kit/protocol/transfers.h"

namespace marn::ui::sheets {

enum class GuestStepKind { none, intro, invitation, invitationText, request, expired, ended, join, waiting, verify, session };

GuestStepKind guestStepKind(const std::optional<kit::model::GuestFlow>& flow);
// The waiting step's line for connecting and awaiting approval; empty for other cases.
std::string guestWaitingText(const kit::model::GuestFlow& flow);

// Six characters as two groups of three; any other length as it is.
std::string groupedCode(const std::string& code);
// Every character, blanks between, so that a screen reader spells it.
std::string spokenCode(const std::string& code);

struct GuestSessionState {
  bool live = false;         // "ready" or "transferring"
  bool interrupted = false;  // "interrupted"
  bool canSend = false;      // exactly "ready": the host's send controls
};
GuestSessionState guestSessionState(const std::string& state);
// `time` is the short local time the interrupted line names.
std::string guestStateText(const kit::model::GuestFlow::Active& session, const std::string& time);
// "Text" for a text, else the first two top-level names.
std::string guestOfferTitle(const kit::protocol::Offer& offer);

}  // namespace marn::ui::sheets
