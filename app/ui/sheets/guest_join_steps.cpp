/*
 * Carries a joining user from typing the invitation through the wait to comparing the codes.
 * GuestJoin sends the typed text to the model by its button or by Return, which its event filter
 * catches before the editor sees it. GuestWaiting and GuestVerify show what the flow says, and
 * their buttons hand the model's tasks to run(). The texts are filled in by show(), since names,
 * errors and codes come with the flow.
 */
#include "app/ui/sheets/guest_join_steps.h"

#include <algorithm>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/sheets/guest_rules.h"
#include "app/ui/sheets/sheet_keys.h"
#include "app/ui/widgets/busy_indicator.h"

namespace marn::ui::sheets {

using kit::model::GuestFlow;
using kit::strings::L10n;

namespace {

// A spinner with its line, as the waiting rows show.
QWidget* busyRow(QLabel* line, QWidget* parent) {
  // The row takes over the caller's label as its child, so hiding or deleting the row covers the
  // line too.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(widgets::busyIndicator(row));
  line->setParent(row);
  layout->addWidget(line, 1);
  return row;
}

}  // namespace

GuestJoin::GuestJoin(base::Context& context, QWidget* parent) : GuestStep(context, L10n::guestJoinTitle(), parent) {
  addText(L10n::guestJoinText(), Look::body);
  field_ = new QPlainTextEdit(this);
  field_->setAccessibleName(qText(L10n::macGuestCodeField()));
  field_->setPlaceholderText(qText(L10n::macGuestCodeField()));
  field_->setTabChangesFocus(true);
  field_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QFont typed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  typed.setPointSizeF(font().pointSizeF() * 1.3);
  field_->setFont(typed);
  // One line to start with, four at most; a longer invitation text scrolls.
  auto fit = [this] {
    // An empty field gives 1, three lines give 3 and six lines give 4, with the scroll bar turned
    // on for the last.
    const int lines = std::clamp(field_->document()->lineCount(), 1, 4);
    // A scroll bar only once the text outgrows the four lines.
    field_->setVerticalScrollBarPolicy(field_->document()->lineCount() > 4 ? Qt::ScrollBarAsNeeded
                                                                           : Qt::ScrollBarAlwaysOff);
    // Frame and document margin both count above and below the text: a frame of 1 and a margin of
    // 4 add 2 * (1 + 4) = 10 pixels.
    const int chrome = 2 * (field_->frameWidth() + static_cast<int>(field_->document()->documentMargin()));
    field_->setFixedHeight(lines * field_->fontMetrics().lineSpacing() + chrome);
  };
  fit();
  // The slot uses continue_, which is created further down, so the field's text must not change
  // before that.
  connect(field_, &QPlainTextEdit::textChanged, this, [this, fit] {
    continue_->setEnabled(kit::model::AppModel::isCompleteCode(field_->toPlainText().toStdString()));
    fit();
  });
  field_->installEventFilter(this);
  content()->addWidget(field_);
  error_ = addText({}, Look::error);
  error_->hide();
  setEscapeButton(addButton(L10n::commonCancel(), [this] { model().closeGuest(); }));
  continue_ = addButton(L10n::enterContinue(), [this] { submit(); });
  continue_->setDefault(true);
  continue_->setEnabled(false);
  setReturnButton(continue_);
  // Focus given to the step lands in the field, ready for typing or pasting.
  setFocusProxy(field_);
}

// Updates the error line alone; the typed text stays, so the user can correct it after a failed
// try.
void GuestJoin::show(const GuestFlow& flow) {
  const auto* join = std::get_if<GuestFlow::Join>(&flow.value);
  if (!join) return;
  error_->setVisible(join->error.has_value());
  base::setPlainText(*error_, join->error.value_or(""));
}

// Return in the field gets here even while continue_ is disabled, so the text may be incomplete
// and the model has to cope with that.
void GuestJoin::submit() {
  kit::model::AppModel& model = this->model();
  model.run(model.submitGuestCode(field_->toPlainText().toStdString()));
}

bool GuestJoin::eventFilter(QObject* watched, QEvent* event) {
  // Return in the field submits; Shift+Return still breaks a pasted line.
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the number pad carries KeypadModifier, which is masked out so that it submits too.
    // With another modifier the key goes on to the editor.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & ~Qt::KeypadModifier)) {
      submit();
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      // Passed to the step's own key handling, and then reported as handled so that the editor
      // doesn't get it as well.
      keyPressEvent(key);
      return true;
    }
  }
  return GuestStep::eventFilter(watched, event);
}

GuestWaiting::GuestWaiting(base::Context& context, QWidget* parent) : GuestStep(context, L10n::guestTitle(), parent) {
  line_ = wrappedLabel({}, Look::body, this);
  QWidget* row = busyRow(line_, this);
  row->setContentsMargins(0, 8, 0, 8);
  content()->addWidget(row);
  setEscapeButton(addButton(L10n::commonCancel(), [this] { model().run(model().endGuest()); }));
}

// The step serves both connecting and awaiting approval; guestWaitingText picks the line.
void GuestWaiting::show(const GuestFlow& flow) { base::setPlainText(*line_, guestWaitingText(flow)); }

GuestVerify::GuestVerify(base::Context& context, QWidget* parent) : GuestStep(context, {}, parent) {
  text_ = addText({}, Look::body);
  code_ = guestCodeLabel(30, this);
  code_->setObjectName(QStringLiteral("GuestVerifyCode"));
  code_->setAlignment(Qt::AlignCenter);
  content()->addWidget(code_);
  waitingLine_ = wrappedLabel({}, Look::secondary, this);
  waiting_ = busyRow(waitingLine_, this);
  content()->addWidget(waiting_);
  // No Return here, not even on it: matching codes are confirmed only by a click.
  setEscapeButton(addButton(L10n::commonCancel(), [this] { model().run(model().endGuest()); }));
  different_ = addButton(L10n::pairNoMatch(), [this] { model().run(model().confirmGuestCode(false)); });
  match_ = addButton(L10n::pairMatch(), [this] { model().run(model().confirmGuestCode(true)); });
  keepFromReturn(*match_);
}

// Title, texts and code are set anew on each call. Once the user has confirmed, the waiting row
// appears and both answers are disabled, so a second answer can't follow the first; Cancel stays
// available.
void GuestVerify::show(const GuestFlow& flow) {
  const auto* verify = std::get_if<GuestFlow::Verify>(&flow.value);
  if (!verify) return;
  const std::string name = kit::strings::SafeText::isolated(verify->name);
  setTitle(L10n::pairTitle(name));
  base::setPlainText(*text_, L10n::guestVerifyText(name));
  // The grouped form is for reading, as in "123 456"; the code without the blank goes along as the
  // second form.
  showGuestCode(*code_, groupedCode(verify->code), verify->code);
  base::setPlainText(*waitingLine_, L10n::guestVerifyWaiting(name));
  waiting_->setVisible(verify->confirmed);
  different_->setEnabled(!verify->confirmed);
  match_->setEnabled(!verify->confirmed);
}

}  // namespace marn::ui::sheets
