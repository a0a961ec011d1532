/*
 * Builds the pairing steps around the short code: showing one, replacing an expired one, typing
 * one in, and agreeing to the service. A step gets the current flow through show and takes from it
 * only the state it stands for; the buttons pass the user's choice to sheet_actions, which works
 * on the model. Where an action reports back, busy_ blocks a second start until the callback
 * arrives, and the callback checks a QPointer because the step may be gone by then.
 */
#include "app/ui/sheets/code_steps.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPointer>

#include <algorithm>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/sheets/choose_step.h"
#include "app/ui/sheets/pairing_rules.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

using kit::strings::L10n;

namespace {

// Read out one character at a time.
QString spelledOut(const std::string& code) {
  // Spaces in the code are dropped before the characters are joined with spaces of their own: "AB
  // 12" becomes "A B 1 2".
  QStringList characters;
  for (const QChar c : qText(code)) {
    if (!c.isSpace()) characters << QString(c);
  }
  return characters.join(' ');
}

}  // namespace

CodeStep::CodeStep(base::Context& context, QWidget* parent) : Step(context, L10n::codeTitle(), parent) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 6, 0, 6);
  row->addStretch(1);
  codeLabel_ = base::plainTextLabel(this);
  codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setLook(*codeLabel_, Look::monospaced);
  QFont big = codeLabel_->font();
  // Scales from the font that setLook left on the label, so the look must be set first: 13 points
  // give 30. codeSize_ keeps this full size as the starting point for fitCode.
  codeSize_ = big.pointSizeF() * 30 / 13;
  big.setPointSizeF(codeSize_);
  big.setWeight(QFont::DemiBold);
  codeLabel_->setFont(big);
  row->addWidget(codeLabel_);
  // Reads code_ through the step when asked, so the button follows a code that show has replaced.
  copy_ = copyButton(L10n::commonCopy(), [this] { return code_; }, this);
  row->addWidget(copy_);
  row->addStretch(1);
  content()->addLayout(row);
  codeRow_ = row;
  countdown_ = new widgets::CountdownLine([this] { return model().now(); }, [](std::int64_t s) { return L10n::codeExpires(s); },
                                 context.desktop().reduceMotion, this);
  content()->addWidget(countdown_);
  content()->addWidget(wrappedLabel(L10n::codeHow(), Look::body, this));
  content()->addWidget(wrappedLabel(L10n::codeOnce(), Look::calloutSecondary, this));
  addCancelButton();
}

void CodeStep::show(const kit::model::PairingFlow& flow) {
  const auto* code = flow.get<kit::model::PairingFlow::Code>();
  if (!code) return;
  code_ = code->code;
  // The text must be in place before fitCode, which measures what the label holds.
  codeLabel_->setText(qText(code_));
  codeLabel_->setAccessibleName(spelledOut(code_));
  fitCode();
  countdown_->setUntil(code->expires, code->total);
}

void CodeStep::resizeEvent(QResizeEvent* event) {
  Step::resizeEvent(event);
  fitCode();
}

// Starts from the full size each time, so the code grows back when the step gets wider. The size
// falls by half a point until the text fits or the floor is reached: from 30 points it goes 29.5,
// 29 and so on, down to 18. The max makes the last step land exactly on the floor, which ends the
// loop even if the text is still too wide.
void CodeStep::fitCode() {
  const int room = width() - copy_->sizeHint().width() - codeRow_->spacing();
  const QString text = codeLabel_->text();
  QFont font = codeLabel_->font();
  const qreal smallest = codeSize_ * 0.6;
  qreal size = codeSize_;
  for (;;) {
    font.setPointSizeF(size);
    if (size <= smallest || QFontMetricsF(font).horizontalAdvance(text) <= room) break;
    size = std::max(smallest, size - 0.5);
  }
  // A new font can cause a new layout and with it another resizeEvent, so an unchanged one is not
  // set again.
  if (font != codeLabel_->font()) codeLabel_->setFont(font);
}

CodeExpiredStep::CodeExpiredStep(base::Context& context, QWidget* parent) : Step(context, L10n::codeTitle(), parent) {
  content()->addWidget(wrappedLabel(L10n::codeExpired(), Look::body, this));
  addCancelButton();
  newCode_ = addDefaultButton(L10n::codeNew(), [this] { sheet_actions::generateCode(model()); });
}

void CodeExpiredStep::returnPressed() { newCode_->click(); }

EnterCodeStep::EnterCodeStep(base::Context& context, QWidget* parent) : Step(context, L10n::enterTitle(), parent) {
  content()->addWidget(wrappedLabel(L10n::enterText(), Look::secondary, this));
  auto* row = new QHBoxLayout;
  field_ = new QLineEdit(this);
  field_->setAccessibleName(qText(L10n::enterTitle()));
  QFont typed = field_->font();
  typed.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  typed.setPointSize(typed.pointSize() * 20 / 13);
  typed.setWeight(QFont::Medium);
  field_->setFont(typed);
  field_->setFixedWidth(300);
  QObject::connect(field_, &QLineEdit::textChanged, this, [this] { enable(); });
  paste_ = sheetButton(L10n::commonPaste(), this);
  QObject::connect(paste_, &QPushButton::clicked, this, [this] {
    // An empty clipboard still tidies what was typed.
    const std::string text = clipboardText().value_or(field_->text().toStdString());
    // Setting the text fires textChanged when it differs, so enable() brings the Continue button
    // up to date.
    field_->setText(qText(trimmedText(text)));
  });
  row->addWidget(field_);
  row->addWidget(paste_);
  row->addStretch(1);
  content()->addLayout(row);
  error_ = addErrorLine();
  addCancelButton();
  continue_ = addDefaultButton(L10n::enterContinue(), [this] { submit(); });
  enable();
}

void EnterCodeStep::show(const kit::model::PairingFlow& flow) {
  const auto* enter = flow.get<kit::model::PairingFlow::EnterCode>();
  if (!enter) return;
  locked_ = enter->lockedUntil.has_value();
  showError(error_, enter->error);
  enable();
}

void EnterCodeStep::showEvent(QShowEvent* event) {
  Step::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
}

void EnterCodeStep::enable() {
  // The lock takes the field away: its focus goes to the step, not on to Cancel, which a
  // Return meant for the field would then press; the field takes it back when the lock ends.
  const bool typing = window()->focusWidget() == field_;
  if (locked_ && typing) setFocus(Qt::OtherFocusReason);
  const bool waiting = window()->focusWidget() == this;
  // The order matters: focus has to leave the field before it is disabled, and the field has to be
  // enabled before it can take focus again. busy_ has no part here; it holds back only the
  // Continue button.
  field_->setEnabled(!locked_);
  if (!locked_ && waiting) field_->setFocus(Qt::OtherFocusReason);
  paste_->setEnabled(!locked_);
  continue_->setEnabled(canSubmitCode(field_->text().toStdString(), busy_, locked_));
}

void EnterCodeStep::submit() {
  // The code goes as typed: the daemon judges it.
  const std::string typed = field_->text().toStdString();
  // Return arrives here without passing through the button, so the button's disabled state does
  // not stop it and the check is made again.
  if (!canSubmitCode(typed, busy_, locked_)) return;
  // Set before the call, so that a callback which runs at once still leaves busy_ false at the
  // end.
  busy_ = true;
  enable();
  sheet_actions::submitCode(model(), typed, [self = QPointer<EnterCodeStep>(this)] {
    if (!self) return;
    self->busy_ = false;
    self->enable();
  });
}

ServiceInfoStep::ServiceInfoStep(base::Context& context, QWidget* parent) : Step(context, L10n::serviceTitle(), parent) {
  content()->addWidget(serviceInfoView(this, false));
  addCancelButton();
  continue_ = addDefaultButton(L10n::enterContinue(), [this] {
    if (busy_) return;
    busy_ = true;
    continue_->setEnabled(false);
    // The button comes back when the action reports, so the user can try again if this step is
    // still showing.
    sheet_actions::useService(model(), [self = QPointer<ServiceInfoStep>(this)] {
      if (!self) return;
      self->busy_ = false;
      self->continue_->setEnabled(true);
    });
  });
}

void ServiceInfoStep::returnPressed() {
  if (continue_->isEnabled()) continue_->click();
}

}  // namespace marn::ui::sheets
