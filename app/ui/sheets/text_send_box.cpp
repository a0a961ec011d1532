/*
 * Builds a widget with two ways to send to one device: a field that grows with its text, and a
 * button that opens a preview of the clipboard. Each edit runs typed, which derives the send
 * button's state, the field's height and the link line from the current text. The redraw only
 * shows or hides the typing part, by the model's text feature; the clipboard row stays either way.
 */
#include "app/ui/sheets/text_send_box.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/popover.h"
#include "app/ui/base/redraw.h"
#include "app/ui/sheets/clipboard_preview.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/widgets/field_border.h"
#include "app/ui/widgets/text_actions.h"

namespace marn::ui::sheets {

namespace {

using kit::strings::L10n;

constexpr int kMostLines = 5;

class TextSendBox : public QWidget {
public:
  TextSendBox(base::Context& context, kit::protocol::TrustedDevice device, QWidget* parent)
      : QWidget(parent), context_(context), device_(std::move(device)), redraw_([this] { draw(); }) {
    setObjectName(QStringLiteral("TextSendBox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    typing_ = new QWidget(this);
    auto* typingColumn = new QVBoxLayout(typing_);
    typingColumn->setContentsMargins(0, 0, 0, 0);
    typingColumn->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    field_ = new QPlainTextEdit(typing_);
    field_->setPlaceholderText(qText(L10n::textFieldPlaceholder()));
    field_->setAccessibleName(qText(L10n::textFieldPlaceholder()));
    // Tab moves on to the next control instead of putting a tab character into the text.
    field_->setTabChangesFocus(true);
    widgets::showFieldBorder(*field_);
    row->addWidget(field_, 1, Qt::AlignBottom);
    send_ = sheetButton(L10n::textPreviewTitle(), typing_);
    connect(send_, &QPushButton::clicked, this, [this] { sendText(); });
    row->addWidget(send_, 0, Qt::AlignBottom);
    typingColumn->addLayout(row);
    linkHolder_ = new QVBoxLayout;
    typingColumn->addLayout(linkHolder_);
    column->addWidget(typing_);
    connect(field_, &QPlainTextEdit::textChanged, this, [this] { typed(); });
    // Nothing has been typed yet, so no textChanged has fired: this call sets the first height and
    // button state.
    typed();

    auto* clipboardRow = new QHBoxLayout;
    clipboard_ = sheetButton(L10n::textSendClipboard(), this);
    connect(clipboard_, &QPushButton::clicked, this, [this] { showClipboard(); });
    clipboardRow->addWidget(clipboard_);
    clipboardRow->addWidget(wrappedLabel(L10n::macClipboardHelp(), Look::caption, this), 1);
    column->addLayout(clipboardRow);
    redraw_.now();
  }

  ~TextSendBox() override {
    // The popover's builder captures this box, so an open popover is closed before the box goes.
    // The pointer is null if it has already been deleted.
    if (popover_) popover_->closeFromModel();
  }

private:
  // Hiding keeps the field and its text, so a draft is still there when the feature returns.
  void draw() { typing_->setVisible(context_.model().has(kit::protocol::MarnFeature::text)); }

  void typed() {
    const std::string text = field_->toPlainText().toStdString();
    send_->setEnabled(kit::strings::SafeText::canSend(text));
    // One line to start with, five at most; a scroll bar only past that.
    const int lines = field_->document()->lineCount();
    field_->setVerticalScrollBarPolicy(lines > kMostLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // What the field needs around its lines: frame and document margin, once above and once below.
    const int chrome = 2 * (field_->frameWidth() + static_cast<int>(field_->document()->documentMargin()));
    // With a line spacing of 17, a frame of 1 and a margin of 4, chrome is 10: one line gives 27
    // pixels, and eight lines are held to five, 95 pixels.
    field_->setFixedHeight(std::clamp(lines, 1, kMostLines) * field_->fontMetrics().lineSpacing() + chrome);
    const std::optional<boost::urls::url> link = kit::strings::SafeText::link(text);
    const std::string shown = link ? std::string(link->buffer()) : std::string();
    // Compares the link's text, with none counted as empty, so edits that leave the link alone do
    // not rebuild its line.
    if (shown == shownLink_) return;
    shownLink_ = shown;
    // Deleting the widget also takes it out of linkHolder_; on the first link the pointer is null
    // and this does nothing.
    delete linkLine_;
    linkLine_ = link ? new widgets::LinkLine(*link, typing_) : nullptr;
    if (linkLine_) linkHolder_->addWidget(linkLine_);
  }

  void sendText() {
    // The field empties before anything goes, whatever becomes of the send.
    const std::string text = field_->toPlainText().toStdString();
    // Clearing fires textChanged, so typed runs at once, shrinks the field to one line and drops
    // the link line. The text must therefore be copied out first.
    field_->clear();
    kit::model::AppModel& model = context_.model();
    model.run(model.sendText(text, {device_.id()}, false));
  }

  void showClipboard() {
    // Every press is a new reading of the clipboard.
    if (popover_) popover_->closeFromModel();
    // The preview gets `close` so that it can end the popover itself; popover_ turns null by
    // itself when the popover is deleted.
    popover_ = base::openPopover(clipboard_, [this](std::function<void()> close, QWidget* parent) {
      return makeClipboardPreview(context_, device_, kit::model::SendRequest::Origin::devices, std::move(close), parent);
    });
  }

  base::Context& context_;
  kit::protocol::TrustedDevice device_;
  QWidget* typing_;
  QPlainTextEdit* field_;
  QPushButton* send_;
  QVBoxLayout* linkHolder_;
  QWidget* linkLine_ = nullptr;
  std::string shownLink_;
  QPushButton* clipboard_;
  QPointer<base::Popover> popover_;
  base::Redraw redraw_;
};

}  // namespace

QWidget* makeTextSendBox(base::Context& context, const kit::protocol::TrustedDevice& device, QWidget* parent) {
  return new TextSendBox(context, device, parent);
}

}  // namespace marn::ui::sheets
