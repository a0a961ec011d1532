/*
 * Implements both sides of pairing by invitation. InvitationStep shows the text the flow carries,
 * counts down to its expiry and asks for another invitation when the user picks a different
 * address; the new text arrives through show(). PasteStep takes typed or pasted text, enables its
 * button by the shared rule in canSubmitInvitation and submits it, with busy_ blocking a second
 * submission until the callback runs. Errors come back through the flow, and the typed text stays
 * in the box.
 */
#include "app/ui/sheets/invitation_steps.h"

#include <QFontMetrics>
#include <QPointer>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

using kit::strings::L10n;

namespace {

// Wraps at any character, because a long code without spaces offers no word boundary to break at.
// Tab moves the focus on instead of typing a tab, so the keyboard can leave the box.
QPlainTextEdit* codeBox(QWidget* parent, bool editable) {
  auto* box = new QPlainTextEdit(parent);
  setLook(*box, Look::monospaced);
  box->setReadOnly(!editable);
  box->setWordWrapMode(QTextOption::WrapAnywhere);
  box->setTabChangesFocus(true);
  return box;
}

// Puts a line before each row but the first, so two rows get one line. The value widgets arrive
// with another parent; adding their row to the column's layout moves them under the group.
QFrame* titledRows(QWidget* parent, const std::vector<std::pair<std::string, QWidget*>>& rows) {
  auto* group = new QFrame(parent);
  group->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(10, 6, 10, 6);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      auto* line = new QFrame(group);
      line->setFrameShape(QFrame::HLine);
      line->setForegroundRole(QPalette::Mid);
      column->addWidget(line);
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(qText(rows[i].first), group));
    row->addStretch(1);
    row->addWidget(rows[i].second);
    column->addLayout(row);
  }
  return group;
}

}  // namespace

InvitationStep::InvitationStep(base::Context& context, QWidget* parent) : Step(context, L10n::inviteTitle(), parent) {
  content()->addWidget(wrappedLabel(L10n::inviteText(), Look::secondary, this));
  addresses_ = new QComboBox(this);
  addresses_->setAccessibleName(qText(L10n::inviteAddress()));
  addresses_->setToolTip(qText(L10n::inviteAddressHelp()));
  addresses_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  addresses_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // The activated signal fires on a choice by the user, not on clear() or setCurrentIndex().
  // Refilling the box in show() therefore does not ask for a new invitation.
  QObject::connect(addresses_, &QComboBox::activated, this, [this](int index) { chosen(index); });
  validFor_ = base::plainTextLabel(this);
  setLook(*validFor_, Look::monospaced);
  content()->addWidget(titledRows(this, {{L10n::inviteAddress(), addresses_}, {L10n::inviteExpires(), validFor_}}));
  box_ = codeBox(this, false);
  box_->setAccessibleName(qText(L10n::inviteTitle()));
  const int line = QFontMetrics(box_->font()).lineSpacing();
  // Room for five lines plus 20 pixels: a line spacing of 16 gives at most 100 pixels.
  box_->setMaximumHeight(line * 5 + 2 * 10);
  content()->addWidget(box_);
  content()->addWidget(wrappedLabel(L10n::inviteFooter(), Look::caption, this));

  addCancelButton();
  // Reads text_ at the time of the click, so it copies the invitation shown then, not the one from
  // construction.
  copy_ = copyButton(L10n::inviteCopy(), [this] { return text_; }, this);
  copy_->setDefault(true);
  addButton(copy_);
  countdown_ = new widgets::Countdown(this, [this] { return model().now(); },
                             [this](std::int64_t s) { validFor_->setText(qText(kit::strings::Texts::duration(double(s)))); });
}

void InvitationStep::show(const kit::model::PairingFlow& flow) {
  const auto* invitation = flow.get<kit::model::PairingFlow::Invitation>();
  if (!invitation) return;
  // Setting the text again would drop the user's selection and scroll position, so an unchanged
  // invitation leaves the box alone.
  if (text_ != invitation->text) {
    text_ = invitation->text;
    box_->setPlainText(qText(text_));
  }
  countdown_->setUntil(invitation->expires);
  // Reading the status here makes a change of the listen addresses redraw this step.
  std::vector<AddressChoice> next = invitationAddresses(model().status.get());
  if (next != choices_) {
    choices_ = std::move(next);
    addresses_->clear();
    // Row 0 stands for all addresses and stays selected when address_ matches no entry. With
    // choices all, A and B, and address_ equal to B, selected becomes 2.
    int selected = 0;
    for (std::size_t i = 0; i < choices_.size(); ++i) {
      addresses_->addItem(qText(choices_[i].label));
      if (choices_[i].value == address_) selected = static_cast<int>(i);
    }
    addresses_->setCurrentIndex(selected);
  }
}

// Ignores an index outside the list, such as the -1 of an empty combo box. Picking the current
// address again asks for nothing, so the invitation on show is kept.
void InvitationStep::chosen(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= choices_.size()) return;
  const std::string& value = choices_[static_cast<std::size_t>(index)].value;
  if (value == address_) return;
  address_ = value;
  sheet_actions::createInvitation(model(), invitationAddressList(address_));
}

void InvitationStep::returnPressed() { copy_->click(); }

PasteStep::PasteStep(base::Context& context, QWidget* parent) : Step(context, L10n::addInvitationTitle(), parent) {
  content()->addWidget(wrappedLabel(L10n::addInvitationText(), Look::secondary, this));
  box_ = codeBox(this, true);
  box_->setFixedHeight(96);
  box_->setPlaceholderText(qText(L10n::addInvitationPlaceholder()));
  box_->setAccessibleName(qText(L10n::addInvitationPlaceholder()));
  QObject::connect(box_, &QPlainTextEdit::textChanged, this, [this] { enable(); });
  content()->addWidget(box_);
  auto* row = new QHBoxLayout;
  QPushButton* paste = sheetButton(L10n::commonPaste(), this);
  // Replaces the whole content of the box; a clipboard without text leaves it as it was. The
  // change runs enable() through textChanged.
  QObject::connect(paste, &QPushButton::clicked, this, [this] {
    if (std::optional<std::string> text = clipboardText()) box_->setPlainText(qText(*text));
  });
  row->addWidget(paste);
  row->addWidget(wrappedLabel(L10n::macAddressTitle() + ": " + L10n::macAddressPlaceholder(), Look::caption, this), 1);
  content()->addLayout(row);
  error_ = addErrorLine();
  addCancelButton();
  continue_ = addDefaultButton(L10n::enterContinue(), [this] { submit(); });
  // Must come after continue_ is created, as enable() uses it. The box is still empty, so the
  // button starts disabled.
  enable();
}

void PasteStep::show(const kit::model::PairingFlow& flow) {
  const auto* paste = flow.get<kit::model::PairingFlow::Paste>();
  if (!paste) return;
  showError(error_, paste->error);
}

void PasteStep::enable() { continue_->setEnabled(canSubmitInvitation(box_->toPlainText().toStdString(), busy_)); }

void PasteStep::returnPressed() {
  if (continue_->isEnabled()) submit();
}

// Return and the button both end up here, and the rule is checked again before anything is sent.
void PasteStep::submit() {
  const std::string typed = box_->toPlainText().toStdString();
  if (!canSubmitInvitation(typed, busy_)) return;
  // Set before the call, so that even a callback run at once leaves busy_ false at the end.
  busy_ = true;
  enable();
  // The step may be destroyed before the answer comes; the QPointer is then null and the callback
  // does nothing.
  sheet_actions::submitInvitation(model(), typed, [self = QPointer<PasteStep>(this)] {
    if (!self) return;
    self->busy_ = false;
    self->enable();
  });
}

}  // namespace marn::ui::sheets
