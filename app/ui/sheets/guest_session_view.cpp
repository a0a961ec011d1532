/*
 * Shows a running guest session and carries out what the user does in it. show() copies the active
 * flow into session_, adds the send controls on the host's side the first time, and then refreshes
 * title, state, offers and transfers from that copy and the model. Sends and answers go out as
 * tasks through the model's run(). enable() ties the send controls to both the session's state and
 * the typed text, so it runs after a change of either.
 */
#include "app/ui/sheets/guest_session_view.h"

#include <filesystem>
#include <system_error>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/locale_formats.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/download_folder.h"
#include "app/ui/base/pasteboard.h"
#include "app/ui/base/style.h"
#include "app/ui/sheets/clipboard_preview.h"
#include "app/ui/sheets/guest_rules.h"
#include "app/ui/widgets/detail_group.h"

namespace marn::ui::sheets {

using kit::model::GuestFlow;
using kit::strings::L10n;

namespace {

// The list shows at most this many transfers, taken from the front in the model's order.
constexpr std::size_t kShownTransfers = 4;
constexpr int kDotSide = 9;

// A filled dot, or the orange triangle of a lost connection.
QPixmap connectionMark(bool interrupted, bool live) {
  // Drawn at double size with a pixel ratio of 2: 18 by 18 pixels appear as 9 by 9, sharp on dense
  // screens. The drawing below uses the smaller measure.
  QPixmap picture(kDotSide * 2, kDotSide * 2);
  picture.setDevicePixelRatio(2);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Runs from 0.5 to 8.5, which leaves half a unit on every side for the smoothed edge.
  const QRectF box(0.5, 0.5, kDotSide - 1, kDotSide - 1);
  if (interrupted) {
    painter.setBrush(base::app_style::warning());
    painter.drawPolygon(QPolygonF({QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()}));
  } else {
    // A session that is neither live nor interrupted, such as one still connecting, gets the
    // tertiary color.
    painter.setBrush(live ? base::app_style::success() : base::app_style::tertiary());
    painter.drawEllipse(box);
  }
  return picture;
}

QHBoxLayout* sessionRow(QWidget* owner) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

}  // namespace

// Lays out what host and guest have in common. The host's controls wait for show(), because the
// side is known from the flow and not here.
GuestSessionView::GuestSessionView(base::Context& context, QWidget* parent) : GuestStep(context, {}, parent) {
  auto* connection = new QWidget(this);
  QHBoxLayout* connectionRow = sessionRow(connection);
  connectionRow->setSpacing(6);
  dot_ = new QLabel(connection);
  connectionRow->addWidget(dot_);
  path_ = new QLabel(connection);
  setLook(*path_, Look::callout);
  connectionRow->addWidget(path_);
  QLabel* note = wrappedLabel(L10n::guestSessionNote(), Look::calloutSecondary, connection);
  connectionRow->addWidget(note, 1);
  content()->addWidget(connection);

  auto* stateRow = new QHBoxLayout;
  state_ = wrappedLabel({}, Look::body, this);
  state_->setObjectName(QStringLiteral("GuestState"));
  stateRow->addWidget(state_, 1);
  resume_ = sheetButton(L10n::guestContinue(), this);
  connect(resume_, &QPushButton::clicked, this, [this] { model().run(model().resumeGuest()); });
  stateRow->addWidget(resume_);
  content()->addLayout(stateRow);

  auto* offerBox = new QWidget(this);
  offers_ = new QVBoxLayout(offerBox);
  offers_->setContentsMargins(0, 0, 0, 0);
  content()->addWidget(offerBox);
  transfers_ = new widgets::DetailGroup({}, this);
  content()->addWidget(transfers_);

  addButton(L10n::guestEnd(), [this] { model().run(model().endGuest()); });
}

void GuestSessionView::show(const GuestFlow& flow) {
  const auto* active = std::get_if<GuestFlow::Active>(&flow.value);
  if (!active) return;
  // Kept as a copy because enable() and the clipboard button need the state and the name after
  // this call has returned.
  session_ = *active;
  // The first active flow decides: built_ is set after it on either side, so the controls are made
  // at most once, and without them sendRow_ is what tells enable() to stop.
  if (!built_ && session_.host) {
    // The host's controls sit between the state line and the offers.
    sendRow_ = new QWidget(this);
    QHBoxLayout* sendLayout = sessionRow(sendRow_);
    auto* files = sheetButton(L10n::sendChooseFiles(), sendRow_);
    connect(files, &QPushButton::clicked, this, [this] { choose(false); });
    auto* folder = sheetButton(L10n::sendChooseFolder(), sendRow_);
    connect(folder, &QPushButton::clicked, this, [this] { choose(true); });
    clipboardButton_ = sheetButton(L10n::textSendClipboard(), sendRow_);
    connect(clipboardButton_, &QPushButton::clicked, this, [this] { sendClipboard(); });
    sendLayout->addWidget(files);
    sendLayout->addWidget(folder);
    sendLayout->addWidget(clipboardButton_);
    sendLayout->addStretch(1);
    // The constructor adds the connection row, the state row, the offers and the transfers in this
    // order. Inserting at 2 and then at 3 puts both rows ahead of the offers, so a row added in
    // the constructor would mean new indexes here.
    content()->insertWidget(2, sendRow_);

    textRow_ = new QWidget(this);
    QHBoxLayout* textLayout = sessionRow(textRow_);
    textLayout->setSpacing(8);
    text_ = new QPlainTextEdit(textRow_);
    text_->setPlaceholderText(qText(L10n::textFieldPlaceholder()));
    text_->setAccessibleName(qText(L10n::textFieldPlaceholder()));
    // Tab moves on to the next control instead of typing a tab into the text.
    text_->setTabChangesFocus(true);
    const int chrome = 2 * (text_->frameWidth() + static_cast<int>(text_->document()->documentMargin()));
    // The slot below keeps a copy of this lambda after show() has returned, so chrome is captured
    // by value; a reference would point to a dead local.
    auto fit = [this, chrome] {
      const int lines = std::clamp(text_->document()->lineCount(), 1, 4);
      // A scroll bar only once the text outgrows the four lines.
      text_->setVerticalScrollBarPolicy(text_->document()->lineCount() > 4 ? Qt::ScrollBarAsNeeded
                                                                           : Qt::ScrollBarAlwaysOff);
      text_->setFixedHeight(lines * text_->fontMetrics().lineSpacing() + chrome);
    };
    fit();
    connect(text_, &QPlainTextEdit::textChanged, this, [this, fit] {
      fit();
      enable();
    });
    textLayout->addWidget(text_, 1, Qt::AlignBottom);
    sendText_ = sheetButton(L10n::textPreviewTitle(), textRow_);
    connect(sendText_, &QPushButton::clicked, this, [this] { sendText(); });
    textLayout->addWidget(sendText_, 0, Qt::AlignBottom);
    content()->insertWidget(3, textRow_);
  }
  built_ = true;

  setTitle(L10n::guestSessionTitle(kit::strings::SafeText::isolated(session_.name)));
  const GuestSessionState look = guestSessionState(session_.state);
  dot_->setPixmap(connectionMark(look.interrupted, look.live));
  // The path is named just while the session is live, so an interrupted one doesn't claim a
  // connection.
  path_->setVisible(look.live && session_.path.has_value());
  // A missing path compares unequal to "lan" and gets the internet text, but the label is hidden
  // in that case.
  path_->setText(qText(session_.path == "lan" ? L10n::statusLocalDirect() : L10n::statusInternetDirect()));
  // Just the interrupted line uses the time; the current time merely fills in when there is no
  // resumeUntil.
  const std::string time = kit::strings::formats::time(session_.resumeUntil.value_or(model().now()));
  base::setPlainText(*state_, guestStateText(session_, time));
  resume_->setVisible(look.interrupted);
  enable();
  showOffers();
  showTransfers();
}

// Called by show() and on every change of the text. Without the host's controls there is nothing
// to switch, and the other pointers must not be used.
void GuestSessionView::enable() {
  if (!sendRow_) return;
  const bool ready = guestSessionState(session_.state).canSend;
  // The text field itself stays usable, so the user can go on writing during a transfer while
  // sendText_ waits for "ready".
  sendRow_->setEnabled(ready);
  sendText_->setEnabled(ready && kit::strings::SafeText::canSend(text_->toPlainText().toStdString()));
}

void GuestSessionView::showOffers() {
  // Rebuilds the list from nothing on each call. A layout item doesn't own its widget, so both are
  // deleted; the labels and buttons go with the line as its children.
  while (QLayoutItem* item = offers_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const kit::protocol::Offer& offer : model().guestOffers()) {
    // Has no parent until addWidget below hands it to the offers' box.
    auto* line = new QWidget;
    QHBoxLayout* layout = sessionRow(line);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new base::PlainLabel(guestOfferTitle(offer), base::Shown::asIs, line));
    auto* size = new QLabel(qText(kit::strings::Texts::bytes(offer.transfer.totalBytes)), line);
    setLook(*size, Look::caption);
    size->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(size);
    layout->addLayout(texts, 1);
    kit::model::AppModel& model = this->model();
    auto* decline = sheetButton(L10n::receiveDecline(), line);
    // The offer is captured by value because the click comes long after the loop's reference has
    // ended.
    connect(decline, &QPushButton::clicked, this,
            [&model, offer] { model.run(model.answer(offer, false, std::nullopt, std::nullopt)); });
    layout->addWidget(decline);
    auto* accept = sheetButton(L10n::receiveAccept(), line);
    connect(accept, &QPushButton::clicked, this, [&model, offer] {
      std::optional<std::string> destination;
      if (!offer.transfer.isText()) {
        const std::optional<kit::protocol::Settings>& settings = model.settings.get();
        // Read at the click, so a folder changed since the offer appeared counts. Missing
        // settings, no folder or an empty one lead to the default; a text skips all this and is
        // accepted without a destination.
        destination = settings && settings->downloadDir && !settings->downloadDir->empty() ? *settings->downloadDir
                                                                                         : base::defaultReceiveFolder();
        // A folder that cannot be made is the daemon's to report.
        std::error_code ignored;
        std::filesystem::create_directories(*destination, ignored);
      }
      model.run(model.answer(offer, true, destination, std::nullopt));
    });
    layout->addWidget(accept);
    offers_->addWidget(line);
  }
}

void GuestSessionView::showTransfers() {
  transfers_->clear();
  const std::vector<kit::protocol::TransferInfo> transfers = model().guestTransfers();
  // An empty group would still take up room, so it is hidden.
  transfers_->setVisible(!transfers.empty());
  for (std::size_t i = 0; i < transfers.size() && i < kShownTransfers; ++i) {
    // A divider goes before each row but the first: three transfers get two dividers.
    if (i > 0) transfers_->add(new widgets::RowDivider);
    auto* state = new QLabel;
    base::setPlainText(*state, model().stateText(transfers[i]));
    transfers_->add(new widgets::DetailRow(base::plainText(model().title(transfers[i]), base::Shown::safe), {state}));
  }
}

// The dialog picks either files or a folder, as the flag says. It deletes itself on closing, so
// each call makes a new one.
void GuestSessionView::choose(bool folders) {
  auto* panel = new QFileDialog(window());
  panel->setObjectName(QStringLiteral("GuestSendPanel"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
  if (folders) panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, qText(L10n::toolbarSend()));
  kit::model::AppModel& model = this->model();
  // Tied to the panel and holding just the model, so the handler doesn't touch this view.
  // Cancelling the dialog emits no filesSelected, and nothing is sent.
  connect(panel, &QFileDialog::filesSelected, panel, [&model](const QStringList& chosen) {
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    if (!paths.empty()) model.run(model.sendToGuest(std::move(paths)));
  });
  // Returns at once; the choice arrives later through the signal above.
  panel->open();
}

void GuestSessionView::sendClipboard() {
  // Every press is a new reading of the clipboard.
  if (clipboard_) clipboard_->closeFromModel();
  kit::model::AppModel& model = this->model();
  // The callback sorts what the preview hands back: a text goes out as text, and otherwise the
  // content must be files, as std::get throws on another case.
  ClipboardSend send{L10n::macClipboardSendTo(kit::strings::SafeText::isolated(session_.name)), true,
                     [&model](kit::strings::SendContent what) {
                       if (const auto* text = std::get_if<kit::strings::SendContent::Text>(&what.value)) {
                         model.run(model.sendTextToGuest(text->text));
                       } else {
                         model.run(model.sendToGuest(std::get<kit::strings::SendContent::Files>(what.value).paths));
                       }
                     }};
  // Read once, here, so the popover shows the clipboard as it was at the press.
  const kit::strings::ClipboardContent content = base::readPasteboard(context().clipboardFolder());
  // The builder refers to this function's locals and moves send away, so it is good for one call,
  // made before this function returns.
  clipboard_ = base::openPopover(clipboardButton_, [&](std::function<void()> close, QWidget* parent) {
    return makeClipboardView(content, std::move(send), std::move(close), parent);
  });
}

void GuestSessionView::sendText() {
  // The field empties before anything goes, whatever becomes of the send.
  const std::string text = text_->toPlainText().toStdString();
  // Clearing fires textChanged, which shrinks the field to one line and runs enable() on the empty
  // text. The copy above has to be taken first.
  text_->clear();
  model().run(model().sendTextToGuest(text));
}

}  // namespace marn::ui::sheets
