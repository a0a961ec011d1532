/*
 * Keeps one widget on screen for the current case of the model's guest flow. The redraw tracker
 * runs draw(), which reads the flow and passes the index of its variant as the position; a new
 * position has makeGuestStep build the matching step, while an unchanged one keeps the step and
 * its state. The current flow value then goes to the step through showStep. Buttons in the steps
 * here change the model rather than the sheet, so their effect comes back through the next draw().
 */
#include "app/ui/sheets/guest_sheet.h"

#include <utility>

#include <QHBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/redraw.h"
#include "app/ui/sheets/guest_invitation_steps.h"
#include "app/ui/sheets/guest_join_steps.h"
#include "app/ui/sheets/guest_rules.h"
#include "app/ui/sheets/guest_session_view.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/sheets/step_sheet.h"

namespace marn::ui::sheets {

namespace {

using kit::model::GuestFlow;
using kit::strings::L10n;

// Its content is fixed, so it does not override show(). Return asks for a new invitation and Esc
// closes the guest flow.
class GuestExpired : public GuestStep {
public:
  GuestExpired(base::Context& context, QWidget* parent) : GuestStep(context, L10n::guestTitle(), parent) {
    addText(L10n::guestInvitationExpired(), Look::body);
    setEscapeButton(addButton(L10n::commonClose(), [this] { model().closeGuest(); }));
    QPushButton* again = addButton(L10n::guestInvitationNew(), [this] { model().run(model().inviteGuest()); });
    again->setDefault(true);
    // setDefault does not tell the step about the button; GuestStep::returnPressed clicks the one
    // registered here.
    setReturnButton(again);
  }
};

class GuestEnded : public GuestStep {
public:
  GuestEnded(base::Context& context, QWidget* parent) : GuestStep(context, L10n::guestTitle(), parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(base::symbolIcon("xmark.circle.fill").pixmap(32, 32));
    row->addWidget(symbol, 0, Qt::AlignTop);
    // Starts empty, since the constructor has no flow value; show() fills it in.
    reason_ = wrappedLabel({}, Look::body, this);
    row->addWidget(reason_, 1);
    content()->addLayout(row);
    addText(L10n::limitsNoRelay(), Look::calloutSecondary);
    // Only Return closes it: Esc would hide how the session ended.
    QPushButton* close = addButton(L10n::commonClose(), [this] { model().closeGuest(); });
    close->setDefault(true);
    setReturnButton(close);
  }
  void show(const GuestFlow& flow) override {
    if (const auto* ended = std::get_if<GuestFlow::Ended>(&flow.value)) base::setPlainText(*reason_, ended->reason);
  }

private:
  QLabel* reason_;
};

// The parent owns the returned step. The result is null for GuestStepKind::none, so callers must
// test it.
GuestStep* makeGuestStep(base::Context& context, GuestStepKind kind, QWidget* parent) {
  switch (kind) {
    case GuestStepKind::intro: return new GuestIntro(context, parent);
    case GuestStepKind::invitation: return new GuestInvitation(context, parent);
    case GuestStepKind::invitationText: return new GuestInvitationText(context, parent);
    case GuestStepKind::request: return new GuestRequest(context, parent);
    case GuestStepKind::expired: return new GuestExpired(context, parent);
    case GuestStepKind::ended: return new GuestEnded(context, parent);
    case GuestStepKind::join: return new GuestJoin(context, parent);
    case GuestStepKind::waiting: return new GuestWaiting(context, parent);
    case GuestStepKind::verify: return new GuestVerify(context, parent);
    case GuestStepKind::session: return new GuestSessionView(context, parent);
    case GuestStepKind::none: break;
  }
  return nullptr;
}

// draw() indexes this table with the numeric value of GuestStepKind, so the entries must keep the
// enum's order.
constexpr const char* guestStepNames[] = {"",           "GuestIntro",  "GuestInvitation", "GuestInvitationText",
                                     "GuestRequest", "GuestExpired", "GuestEnded",      "GuestJoin",
                                     "GuestWaiting", "GuestVerify",  "GuestSessionView"};

class GuestSheet : public StepSheet<GuestStep> {
public:
  // The first draw runs in the constructor body, once the base sheet and redraw_ both exist.
  explicit GuestSheet(base::Context& context) : StepSheet(context, "GuestSheet"), redraw_([this] { draw(); }) { redraw_.now(); }

private:
  void draw() {
    const std::optional<GuestFlow>& flow = context().model().guest.get();
    const std::optional<std::size_t> position = flow ? std::optional(flow->value.index()) : std::nullopt;
    const bool swapped = enterCase(position, [&] {
      const GuestStepKind kind = guestStepKind(flow);
      return std::pair(makeGuestStep(context(), kind, this), guestStepNames[static_cast<int>(kind)]);
    });
    // A swap takes the old step away along with whatever had focus in it, so the new step takes
    // the focus. The first draw skips this, as the sheet is not visible yet.
    if (swapped && step() && isVisible()) step()->setFocus(Qt::OtherFocusReason);
    if (flow) showStep(*flow);
  }

  base::Redraw redraw_;
};

}  // namespace

base::Sheet* makeGuestSheet(base::Context& context) { return new GuestSheet(context); }

}  // namespace marn::ui::sheets
