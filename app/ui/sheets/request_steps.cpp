/*
 * Four pages of the pairing dialog, each a Step that builds its widgets once and is refilled by
 * show() from the current flow. The buttons that act on the pairing go through the model or
 * sheet_actions, and the pages hold only what they need for display and timing. Refusing is easier
 * than agreeing: Return rejects a request, and it confirms a code only when VerifyStep is armed.
 * That arming rests on the time the code was first shown, with a timer that updates the default
 * button.
 */
#include "app/ui/sheets/request_steps.h"

#include <QFrame>
#include <QGridLayout>

#include <algorithm>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/sheets/pairing_rules.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_keys.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

using kit::strings::L10n;
using Flow = kit::model::PairingFlow;

namespace {

// A range from 0 to 0 makes QProgressBar show a busy animation in place of a percentage.
QProgressBar* spinner(QWidget* parent) {
  auto* busy = new QProgressBar(parent);
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(48, 8);
  return busy;
}

// The first two groups of a fingerprint, for a row too narrow for all of it.
std::string shortened(std::string_view fingerprint) {
  // "ab12-cd34-ef56" gives "ab12-cd34". Empty groups are skipped without being counted, so
  // "-ab12--cd34" gives the same result, and an empty fingerprint gives an empty string.
  std::string out;
  int groups = 0;
  std::size_t at = 0;
  while (at <= fingerprint.size() && groups < 2) {
    // Without a further dash find returns npos, which min turns into the end of the text. The step
    // past it then ends the loop.
    const std::size_t end = std::min(fingerprint.find('-', at), fingerprint.size());
    if (end > at) {
      if (!out.empty()) out += '-';
      out.append(fingerprint.substr(at, end - at));
      ++groups;
    }
    at = end + 1;
  }
  return out;
}

QLabel* fingerprintLabel(const std::string& fingerprint, QWidget* parent) {
  auto* label = new QLabel(parent);
  base::setPlainText(*label, fingerprint, base::Shown::safe);
  setLook(*label, Look::monospaced);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

WaitingStep::WaitingStep(base::Context& context, QWidget* parent) : Step(context, L10n::addTitle(), parent) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(10);
  row->addWidget(spinner(this));
  text_ = wrappedLabel({}, Look::body, this);
  row->addWidget(text_, 1);
  content()->addLayout(row);
  addCancelButton();
}

void WaitingStep::show(const Flow& flow) {
  // A flow without a waiting text leaves the line empty.
  text_->setText(qText(waitingText(flow, model().pairingPeerInfo.get()).value_or("")));
}

RequestStep::RequestStep(base::Context& context, QWidget* parent) : Step(context, {}, parent) {
  // Holds the place of the details above the request text, because show() creates their frame only
  // later and may replace it.
  rows_ = new QVBoxLayout;
  content()->addLayout(rows_);
  content()->addWidget(wrappedLabel(L10n::requestText(), Look::body, this));
  // The countdown asks the model for the time, the same source that VerifyStep uses for its
  // arming.
  countdown_ = new widgets::CountdownLine([this] { return model().now(); },
                                 [](std::int64_t s) { return L10n::requestWindow(s); },
                                 context.desktop().reduceMotion, this);
  content()->addWidget(countdown_);
  QPushButton* approve = addButton(L10n::requestApprove());
  QObject::connect(approve, &QPushButton::clicked, this, [this] { sheet_actions::answerRequest(model(), true); });
  // Only a click (or Space on it) approves; Return on it does nothing.
  keepFromReturn(*approve);
  // The Return and Escape handlers of this page both click reject_, so either key refuses the
  // request.
  reject_ = addDefaultButton(L10n::requestReject(), [this] { sheet_actions::answerRequest(model(), false); });
}

void RequestStep::show(const Flow& flow) {
  const auto* request = flow.get<Flow::Request>();
  if (!request) return;
  // The details are rebuilt only for a request that differs from the one on screen; a repeated
  // update leaves the widgets alone.
  if (shown_ != request->request) {
    shown_ = request->request;
    const kit::protocol::PairingRequest& r = request->request;
    setTitle(L10n::requestTitle(kit::strings::SafeText::isolated(r.peerName)));
    // Deleting the frame also deletes its grid and labels and takes it out of rows_. On the first
    // call the pointer is null and delete does nothing.
    delete details_;
    details_ = new QFrame(this);
    static_cast<QFrame*>(details_)->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(details_);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setColumnStretch(1, 1);
    auto add = [&](const std::string& title, QWidget* value) {
      // rowCount() is the index after the last row, so each call adds its line below the previous
      // one.
      const int at = grid->rowCount();
      grid->addWidget(new QLabel(qText(title), details_), at, 0, Qt::AlignTop);
      // Only labels are aligned here; the address is a container whose labels set their own
      // alignment.
      if (auto* label = qobject_cast<QLabel*>(value)) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid->addWidget(value, at, 1, Qt::AlignTop);
    };
    add(L10n::requestName(), new base::PlainLabel(r.peerName, base::Shown::safe, details_));
    add(L10n::requestOs(), new base::PlainLabel(kit::strings::Texts::system(r.peerOs), base::Shown::safe, details_));
    // The address row is left out when the address is not known, and its caption when the path is
    // not known. Every path other than "lan" gets the internet wording.
    if (r.remoteAddress) {
      auto* where = new QWidget(details_);
      auto* column = new QVBoxLayout(where);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(1);
      auto* address = new base::PlainLabel(*r.remoteAddress, base::Shown::safe, where);
      setLook(*address, Look::monospaced);
      address->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      column->addWidget(address);
      if (r.path) {
        auto* origin =
            new QLabel(qText(*r.path == "lan" ? L10n::macRequestFromLocal() : L10n::macRequestFromInternet()), where);
        setLook(*origin, Look::caption);
        column->addWidget(origin, 0, Qt::AlignRight);
      }
      add(L10n::requestAddress(), where);
    }
    auto* fingerprint = new base::PlainLabel(shortened(r.fingerprint), base::Shown::safe, details_);
    setLook(*fingerprint, Look::monospaced);
    // The row shows two groups at most, so the tooltip carries the whole fingerprint.
    fingerprint->setToolTip(base::plainText(r.fingerprint, base::Shown::safe));
    add(L10n::requestFingerprint(), fingerprint);
    rows_->addWidget(details_);
  }
  // Stands outside the rebuild, so a changed deadline reaches the countdown even when the request
  // is the same.
  countdown_->setUntil(request->deadline, request->request.approvalWindowSecs);
}

VerifyStep::VerifyStep(base::Context& context, QWidget* parent) : Step(context, {}, parent) {
  content()->addWidget(wrappedLabel(L10n::pairText(), Look::body, this));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 6, 0, 6);
  code_ = base::plainTextLabel(this);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setLook(*code_, Look::monospaced);
  // Read after setLook, so that the large font is built on the one the look has left on the label.
  QFont big = code_->font();
  // Multiplying first keeps the fraction: 13 points become 44 and 10 become 33, whereas 44 / 13 on
  // its own would be cut to 3.
  big.setPointSize(big.pointSize() * 44 / 13);
  big.setWeight(QFont::DemiBold);
  code_->setFont(big);
  row->addStretch(1);
  row->addWidget(code_);
  row->addStretch(1);
  content()->addLayout(row);

  detailsToggle_ = new QToolButton(this);
  detailsToggle_->setText(qText(L10n::pairDetails()));
  detailsToggle_->setCheckable(true);
  detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  detailsToggle_->setArrowType(Qt::RightArrow);
  detailsToggle_->setAutoRaise(true);
  content()->addWidget(detailsToggle_);
  details_ = new QWidget(this);
  auto* lines = new QVBoxLayout(details_);
  lines->setContentsMargins(0, 6, 0, 0);
  lines->setSpacing(8);
  lines->addWidget(new QLabel(qText(L10n::pairFingerprintThis()), details_));
  thisFingerprint_ = fingerprintLabel({}, details_);
  lines->addWidget(thisFingerprint_);
  otherTitle_ = base::plainTextLabel(details_);
  lines->addWidget(otherTitle_);
  otherFingerprint_ = fingerprintLabel({}, details_);
  lines->addWidget(otherFingerprint_);
  // Matches the toggle, which starts unchecked with its arrow to the right. From here on the
  // toggled handler changes the arrow and the visibility together.
  details_->hide();
  content()->addWidget(details_);
  QObject::connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
    detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    details_->setVisible(open);
  });

  // Takes the place of the warning and the two answer buttons once the user has confirmed; show()
  // switches between the two sets.
  waiting_ = new QWidget(this);
  auto* waitingRow = new QHBoxLayout(waiting_);
  waitingRow->setContentsMargins(0, 0, 0, 0);
  waitingRow->setSpacing(10);
  waitingRow->addWidget(spinner(waiting_));
  waitingText_ = wrappedLabel({}, Look::body, waiting_);
  waitingRow->addWidget(waitingText_, 1);
  content()->addWidget(waiting_);
  warning_ = wrappedLabel(L10n::pairWarning(), Look::calloutSecondary, this);
  content()->addWidget(warning_);

  noMatch_ = addLeadingButton(L10n::pairNoMatch());
  QObject::connect(noMatch_, &QPushButton::clicked, this, [this] { sheet_actions::confirmCode(model(), false); });
  addCancelButton();
  match_ = addButton(L10n::pairMatch());
  QObject::connect(match_, &QPushButton::clicked, this, [this] { sheet_actions::confirmCode(model(), true); });
  // Focused or not, Return confirms only once the code has been on screen for 2 seconds.
  keepFromReturn(*match_, [this] { return armed(); });
  // Fires once per start; arm() starts it again if the time has not yet come.
  arming_.setSingleShot(true);
  QObject::connect(&arming_, &QTimer::timeout, this, [this] { arm(); });
}

void VerifyStep::show(const Flow& flow) {
  const auto* verify = flow.get<Flow::Verify>();
  if (!verify) return;
  const kit::protocol::PairingVerify& v = verify->verify;
  const std::string peer = kit::strings::SafeText::isolated(v.peerName);
  setTitle(L10n::pairTitle(peer));
  code_->setText(qText(v.codeDisplay));
  // Puts a space between the characters, so that a screen reader can read them singly: "1234"
  // becomes "1 2 3 4".
  QStringList digits;
  for (const QChar c : qText(v.code)) digits << QString(c);
  code_->setAccessibleName(digits.join(' '));
  const std::optional<kit::protocol::Status>& status = model().status.get();
  // This computer's fingerprint stays blank until the model has a status.
  thisFingerprint_->setText(qText(status ? status->fingerprint : std::string()));
  otherTitle_->setText(qText(L10n::pairFingerprintOther(peer)));
  base::setPlainText(*otherFingerprint_, v.fingerprint, base::Shown::safe);
  // Kept as a member because returnPressed() needs it between two calls of show().
  confirmed_ = verify->confirmed;
  waiting_->setVisible(confirmed_);
  waitingText_->setText(qText(L10n::pairWaiting(peer)));
  warning_->setVisible(!confirmed_);
  noMatch_->setVisible(!confirmed_);
  match_->setVisible(!confirmed_);
  // A new code (another pairing) counts its two seconds from its own appearance.
  shown_ = verify->shown;
  // Runs after shown_ is set, because the default state of the match button is worked out from it.
  arm();
}

// Compares with the clock on every call, so permission to confirm does not depend on the timer
// having fired.
bool VerifyStep::armed() const { return verifyArmed(shown_, model().now()); }

// Makes the match button the default only when the code has been visible long enough, and
// otherwise arranges to be called again at that moment.
void VerifyStep::arm() {
  const bool ready = armed();
  match_->setDefault(ready);
  if (!ready) {
    // With an arming time of 2 seconds and a code shown 0.5 seconds ago, 1.5 seconds remain and
    // the timer gets 1501 ms. The clamp keeps a clock that jumps from giving a negative or
    // overlong wait, and the extra millisecond makes up for the fraction the cast cuts off.
    const double wait = verifyArmingSeconds - (model().now() - shown_);
    arming_.start(static_cast<int>(std::clamp(wait, 0.0, verifyArmingSeconds) * 1000) + 1);
  }
}

void VerifyStep::returnPressed() {
  // A hidden button still reacts to click(), so confirmed_ has to be tested here to avoid a second
  // confirmation.
  if (!confirmed_ && armed()) match_->click();
}

MessageStep::MessageStep(base::Context& context, QWidget* parent) : Step(context, {}, parent) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  symbol_ = new QLabel(this);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  text_ = wrappedLabel({}, Look::body, this);
  row->addWidget(text_, 1, Qt::AlignTop);
  content()->addLayout(row);
  // This button and back_ are created once for all messages; show() makes each visible only when
  // the message asks for it.
  settings_ = addButton(L10n::inviteOpenNetworkSettings());
  QObject::connect(settings_, &QPushButton::clicked, this, [this] {
    model().closePairing();
    Step::context().settings().show(base::SettingsSection::network);
  });
  back_ = addButton(L10n::addTitle());
  QObject::connect(back_, &QPushButton::clicked, this, [this] {
    model().closePairing();
    model().addDevice();
  });
  // The label is empty until show() fills it from the message.
  close_ = addDefaultButton({}, [this] { model().closePairing(); });
}

void MessageStep::show(const Flow& flow) {
  std::optional<PairingMessage> message = pairingMessage(flow);
  // A message equal to the one on screen is skipped. message_ starts empty, so the first real
  // message always gets through.
  if (!message || message == message_) return;
  message_ = std::move(message);
  setTitle(message_->title);
  text_->setText(qText(message_->text));
  // The seal is drawn in the success colour with its white check; the other marks take the
  // secondary colour.
  symbol_->setPixmap(message_->tint == PairingMessage::Tint::success
                         ? base::ownSymbolIcon(message_->symbol).pixmap(40, 40)
                         : base::tintedSymbol(message_->symbol, palette().color(QPalette::PlaceholderText), 40));
  close_->setText(qText(message_->button));
  settings_->setVisible(message_->settings);
  back_->setVisible(message_->back);
}

}  // namespace marn::ui::sheets
