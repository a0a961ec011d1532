/*
 * Asks the user to confirm an identity reset and to choose whether known devices are kept or
 * forgotten, with keeping preselected. The constructor builds everything, show() adapts the title
 * and the extra text for a lost identity, and explain() keeps the help line in step with the
 * choice. busy_ spans the time from the click to the callback of the reset, so that a second one
 * cannot start meanwhile.
 */
#include "app/ui/sheets/reset_identity_step.h"

#include <QButtonGroup>
#include <QPointer>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/style.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_keys.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

using kit::strings::L10n;

ResetIdentityStep::ResetIdentityStep(base::Context& context, QWidget* parent) : Step(context, L10n::resetTitle(), parent) {
  lostText_ = wrappedLabel(L10n::macResetLostText(), Look::body, this);
  content()->addWidget(lostText_);
  for (const std::string& consequence : {L10n::macResetNewKey(), L10n::macResetOthers(), L10n::macResetRemoved()}) {
    auto* row = new QHBoxLayout;
    auto* mark = new QLabel(this);
    mark->setPixmap(base::tintedSymbol("exclamationmark.circle", base::app_style::warning(), 16));
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(wrappedLabel(consequence, Look::body, this), 1);
    content()->addLayout(row);
  }
  auto* choice = new QWidget(this);
  choice->setAccessibleName(qText(L10n::macResetDevices()));
  auto* choices = new QVBoxLayout(choice);
  choices->setContentsMargins(0, 0, 0, 0);
  keep_ = new QRadioButton(qText(L10n::macResetKeep()), choice);
  forget_ = new QRadioButton(qText(L10n::macResetForget()), choice);
  showChoiceMark(*keep_);
  showChoiceMark(*forget_);
  auto* group = new QButtonGroup(choice);
  group->addButton(keep_);
  group->addButton(forget_);
  keep_->setChecked(true);
  choices->addWidget(keep_);
  choices->addWidget(forget_);
  content()->addWidget(choice);
  help_ = wrappedLabel({}, Look::calloutSecondary, this);
  content()->addWidget(help_);
  // The group makes the two buttons exclusive, so watching keep_ alone catches a change in either
  // direction.
  QObject::connect(keep_, &QRadioButton::toggled, this, [this] { explain(); });
  // keep_ was checked before the connection existed, so the first help text has to be set by hand.
  explain();

  reset_ = addButton(L10n::resetConfirm());
  setDestructive(*reset_);
  QObject::connect(reset_, &QPushButton::clicked, this, [this] {
    if (busy_) return;
    busy_ = true;
    reset_->setEnabled(false);
    // The callback may come after the page is gone. QPointer turns null when the widget is
    // destroyed, which a captured this would not.
    sheet_actions::resetIdentity(model(), keep_->isChecked(), [self = QPointer<ResetIdentityStep>(this)] {
      if (!self) return;
      self->busy_ = false;
      self->reset_->setEnabled(true);
    });
  });
  // Return confirms the cancel, never the reset, also with the focus on "Reset Identity".
  keepFromReturn(*reset_);
  addDefaultButton(L10n::commonCancel(), [this] { model().closePairing(); });
}

void ResetIdentityStep::show(const kit::model::PairingFlow& flow) {
  const auto* reset = flow.get<kit::model::PairingFlow::ResetIdentity>();
  if (!reset) return;
  setTitle(reset->lost ? L10n::macResetLostTitle() : L10n::resetTitle());
  // The paragraph about the loss keeps its place at the top and is only shown or hidden.
  lostText_->setVisible(reset->lost);
}

void ResetIdentityStep::explain() {
  help_->setText(qText(keep_->isChecked() ? L10n::macResetKeepHelp() : L10n::macResetForgetHelp()));
}

}  // namespace marn::ui::sheets
