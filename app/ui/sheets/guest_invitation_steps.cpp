/*
 * Builds the four steps through which a user invites a guest: the start, two forms of the
 * invitation, and the answer to a request. The constructors lay out the widgets once and bind the
 * buttons; show() then refills them from the model and the flow. A step that needs one case of the
 * flow takes it out of the variant and leaves its widgets alone on another case. The buttons call
 * AppModel, directly or with a task handed to startTask, and no step switches to another one
 * itself.
 */
#include "app/ui/sheets/guest_invitation_steps.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPlainTextEdit>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/style.h"
#include "app/ui/sheets/sheet_keys.h"
#include "app/ui/widgets/countdown.h"

namespace marn::ui::sheets {

using kit::model::GuestFlow;
using kit::strings::L10n;

namespace {

constexpr int kFactIconSide = 16;

// The mark is aligned to the top so that it stays beside the first line when the text wraps; the
// stretch of 1 gives the text the remaining width.
QWidget* fact(const std::string& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* mark = new QLabel(row);
  mark->setPixmap(base::tintedSymbol("checkmark.circle", base::app_style::success(), kFactIconSide));
  layout->addWidget(mark, 0, Qt::AlignTop);
  layout->addWidget(wrappedLabel(text, Look::body, row), 1);
  return row;
}

// Takes the task by value and moves it into run(), so a click handler can pass on the task it just
// got from the model.
void startTask(kit::model::AppModel& model, kit::model::AppModel::Task task) { model.run(std::move(task)); }

}  // namespace

GuestIntro::GuestIntro(base::Context& context, QWidget* parent) : GuestStep(context, L10n::guestTitle(), parent) {
  addText(L10n::guestLead(), Look::body);
  auto* facts = new QVBoxLayout;
  facts->setSpacing(8);
  for (const std::string& text : {L10n::guestFactTemporary(), L10n::guestFactApprove(), L10n::guestFactDirect()}) {
    facts->addWidget(fact(text, this));
  }
  content()->addLayout(facts);
  note_ = addText({}, Look::calloutSecondary);
  setEscapeButton(addButton(L10n::commonCancel(), [this] { model().closeGuest(); }));
  join_ = addUpperButton(L10n::guestJoin(), [this] { model().joinAsGuest(); });
  withText_ = addUpperButton(L10n::guestInviteText(), [this] { startTask(model(), model().inviteGuestWithText()); });
  invite_ = addButton(L10n::guestInvite(), [this] { startTask(model(), model().inviteGuest()); });
  invite_->setDefault(true);
  setReturnButton(invite_);
}

// Ignores the flow and asks the model for two separate obstacles. guestBlock turns off joining and
// the invitation by text; guestCodeBlock turns off the invitation by code and puts its own text in
// place of the service note. With just guestCodeBlock set, invite_ is disabled while the other two
// still work.
void GuestIntro::show(const GuestFlow&) {
  const std::optional<std::string> block = model().guestBlock();
  const std::optional<std::string> codeBlock = model().guestCodeBlock();
  note_->setText(qText(codeBlock.value_or(L10n::guestServiceNote())));
  join_->setEnabled(!block);
  withText_->setEnabled(!block);
  invite_->setEnabled(!codeBlock);
}

GuestInvitation::GuestInvitation(base::Context& context, QWidget* parent)
    : GuestStep(context, L10n::guestInvitationTitle(), parent) {
  addText(L10n::guestInvitationText(), Look::body);
  auto* codeRow = new QHBoxLayout;
  codeLabel_ = guestCodeLabel(20, this);
  codeLabel_->setObjectName(QStringLiteral("GuestCode"));
  codeRow->addWidget(codeLabel_);
  codeRow->addStretch(1);
  // The lambda reads code_ at the press, so the button made here also copies a code that show()
  // stores later.
  codeRow->addWidget(copyButton(L10n::commonCopy(), [this] { return code_; }, this));
  content()->addLayout(codeRow);
  // Label and copy button share one widget so that show() can hide both together when the
  // invitation has no link.
  linkRow_ = new QWidget(this);
  auto* linkLayout = new QHBoxLayout(linkRow_);
  linkLayout->setContentsMargins(0, 0, 0, 0);
  linkLabel_ = base::plainTextLabel(linkRow_);
  linkLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setLook(*linkLabel_, Look::monospaced);
  linkLabel_->setForegroundRole(QPalette::PlaceholderText);
  linkLabel_->setMinimumWidth(0);
  // Ignored lets the layout make the label narrower than its text, so a long link doesn't widen
  // the sheet.
  linkLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  linkLayout->addWidget(linkLabel_, 1);
  linkLayout->addWidget(copyButton(L10n::macGuestCopyLink(), [this] { return link_; }, linkRow_));
  content()->addWidget(linkRow_);
  countdown_ = new widgets::CountdownLine([this] { return model().now(); }, [](std::int64_t s) { return L10n::codeExpires(s); },
                                 context.desktop().reduceMotion, this);
  content()->addWidget(countdown_);
  addText(L10n::guestInvitationOnce(), Look::calloutSecondary);
  setEscapeButton(addButton(L10n::commonCancel(), [this] { startTask(model(), model().endGuest()); }));
}

void GuestInvitation::show(const GuestFlow& flow) {
  const auto* inviting = std::get_if<GuestFlow::Inviting>(&flow.value);
  if (!inviting) return;
  code_ = inviting->code;
  // Both arguments are the plain code here, while GuestVerify passes a grouped form first.
  showGuestCode(*codeLabel_, code_, code_);
  // The member keeps the whole link for the copy button and the tooltip; the label gets a
  // shortened one.
  link_ = inviting->link.value_or("");
  linkRow_->setVisible(inviting->link.has_value());
  // Cut in the middle: both the service's name and the code's end stay in sight.
  linkLabel_->setText(linkLabel_->fontMetrics().elidedText(qText(link_), Qt::ElideMiddle, 300));
  linkLabel_->setToolTip(qText(link_));
  // A total of 0 or less becomes 1, so the countdown line is given a span of at least one.
  countdown_->setUntil(inviting->expires, std::max<std::int64_t>(inviting->total, 1));
}

GuestInvitationText::GuestInvitationText(base::Context& context, QWidget* parent)
    : GuestStep(context, L10n::guestInvitationTitle(), parent) {
  addText(L10n::inviteText(), Look::body);
  auto* box = new QPlainTextEdit(this);
  box->setObjectName(QStringLiteral("InvitationText"));
  box->setReadOnly(true);
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLook(*box, Look::monospaced);
  // Read after setLook, so the two points come off the font the box has by then.
  QFont small = box->font();
  small.setPointSizeF(small.pointSizeF() - 2);
  box->setFont(small);
  // The fixed height below counts this margin twice, as its 20, so the two numbers must change
  // together. With a line spacing of 15 and a frame of 1 the height is 4 * 15 + 20 + 2 = 82.
  box->document()->setDocumentMargin(10);
  // Four lines at most; the rest is there for selecting and copying.
  box->setFixedHeight(box->fontMetrics().lineSpacing() * 4 + 20 + 2 * box->frameWidth());
  textBox_ = box;
  content()->addWidget(box);
  countdownLabel_ = addText({}, Look::calloutSecondary);
  // The callback writes to countdownLabel_, which therefore has to exist before the countdown
  // does.
  countdown_ = new widgets::Countdown(this, [this] { return model().now(); },
                             [this](std::int64_t s) { countdownLabel_->setText(qText(L10n::codeExpires(s))); });
  addText(L10n::guestInvitationOnce(), Look::calloutSecondary);
  setEscapeButton(addButton(L10n::commonCancel(), [this] { startTask(model(), model().endGuest()); }));
  addButton(copyButton(L10n::inviteCopy(), [this] { return text_; }, this));
}

void GuestInvitationText::show(const GuestFlow& flow) {
  const auto* invitation = std::get_if<GuestFlow::InvitationText>(&flow.value);
  if (!invitation) return;
  // Setting the text again would drop the user's selection and scroll position, so a repeated
  // show() with the same invitation leaves the box untouched.
  if (text_ != invitation->text) {
    text_ = invitation->text;
    textBox_->setPlainText(qText(text_));
  }
  countdown_->setUntil(invitation->expires);
}

GuestRequest::GuestRequest(base::Context& context, QWidget* parent) : GuestStep(context, {}, parent) {
  addText(L10n::guestRequestText(), Look::body);
  QPushButton* approve = addButton(L10n::requestApprove(), [this] { startTask(model(), model().answerGuest(true)); });
  keepFromReturn(*approve);
  QPushButton* reject = addButton(L10n::requestReject(), [this] { startTask(model(), model().answerGuest(false)); });
  reject->setDefault(true);
  // Approving always takes a click on Approve: Return on it does nothing, elsewhere it rejects.
  setReturnButton(reject);
  setEscapeButton(reject);
}

// The title is set here and not in the constructor because the name arrives with the request. The
// name passes through SafeText::isolated before it is put into the sentence.
void GuestRequest::show(const GuestFlow& flow) {
  if (const auto* request = std::get_if<GuestFlow::Request>(&flow.value)) {
    setTitle(L10n::guestRequestTitle(kit::strings::SafeText::isolated(request->name)));
  }
}

}  // namespace marn::ui::sheets
