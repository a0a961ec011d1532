/*
 * Shows the model's pairing flow as a sheet with one step at a time. The redraw tracker runs
 * draw(), which reads the flow, enters its case and passes the current value to the step.
 * pairingStep picks the kind of step, and makeStep turns that kind into a widget whose parent is
 * the sheet.
 */
#include "app/ui/sheets/pairing_sheet.h"

#include <utility>

#include "app/ui/base/redraw.h"
#include "app/ui/sheets/choose_step.h"
#include "app/ui/sheets/code_steps.h"
#include "app/ui/sheets/invitation_steps.h"
#include "app/ui/sheets/pairing_steps.h"
#include "app/ui/sheets/request_steps.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/sheets/reset_identity_step.h"
#include "app/ui/sheets/step_sheet.h"

namespace marn::ui::sheets {
namespace {

// The parent owns the returned step. Each kind has its own class, so a new kind needs a line here
// and a name in stepNames.
Step* makeStep(base::Context& context, PairingStep kind, QWidget* parent) {
  switch (kind) {
    case PairingStep::choose: return new ChooseStep(context, parent);
    case PairingStep::invitation: return new InvitationStep(context, parent);
    case PairingStep::paste: return new PasteStep(context, parent);
    case PairingStep::serviceInfo: return new ServiceInfoStep(context, parent);
    case PairingStep::code: return new CodeStep(context, parent);
    case PairingStep::codeExpired: return new CodeExpiredStep(context, parent);
    case PairingStep::enterCode: return new EnterCodeStep(context, parent);
    case PairingStep::resetIdentity: return new ResetIdentityStep(context, parent);
    case PairingStep::request: return new RequestStep(context, parent);
    case PairingStep::verify: return new VerifyStep(context, parent);
    case PairingStep::waiting: return new WaitingStep(context, parent);
    case PairingStep::message: return new MessageStep(context, parent);
  }
  return nullptr;
}

// Indexed by the numeric value of PairingStep, so the order must match the enum: enterCode is 6
// and gives "EnterCodeStep".
constexpr const char* stepNames[] = {"ChooseStep",     "InvitationStep",  "PasteStep",         "ServiceInfoStep",
                                     "CodeStep",       "CodeExpiredStep", "EnterCodeStep",     "ResetIdentityStep",
                                     "RequestStep",    "VerifyStep",      "WaitingStep",       "MessageStep"};

class PairingSheet : public StepSheet<Step> {
public:
  explicit PairingSheet(base::Context& context) : StepSheet(context, "PairingSheet"), redraw_([this] { draw(); }) { redraw_.now(); }

private:
  void draw() {
    const std::optional<kit::model::PairingFlow>& flow = context().model().pairing.get();
    // Without a flow there is nothing to draw, and the step on show is left in place.
    if (!flow) return;
    // The position is the flow's case, not the kind of step: going from Connecting to
    // AwaitingApproval builds a new WaitingStep although both map to waiting.
    enterCase(pairingCase(*flow), [&] {
      const PairingStep kind = pairingStep(*flow);
      return std::pair(makeStep(context(), kind, this), stepNames[static_cast<int>(kind)]);
    });
    showStep(*flow);
  }

  base::Redraw redraw_;
};

}  // namespace

base::Sheet* makePairingSheet(base::Context& context) { return new PairingSheet(context); }

}  // namespace marn::ui::sheets
