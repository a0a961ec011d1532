/*
 * Builds a small form in which a text is typed and then handed to the model to be sent. Each edit
 * runs typed(), which enables or disables Continue and renews the link line. Continue and
 * Ctrl+Return lead to send(), Cancel and Esc to finish(). send() checks the text, closes the form
 * through the caller's callback and then asks the model to choose devices, in that order.
 */
#include "app/ui/main/text_composer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/widgets/content_preview.h"
#include "app/ui/widgets/field_border.h"

namespace marn::ui::main {

namespace {

using kit::strings::L10n;

// The menu entry's text without its "…".
QString composerTitle() {
  QString title = QString::fromStdString(L10n::textSend());
  title.remove(QChar(0x2026));
  return title;
}

class TextComposer : public QWidget {
public:
  TextComposer(base::Context& context, std::function<void()> close, QWidget* parent)
      : QWidget(parent), context_(context), close_(std::move(close)) {
    setObjectName(QStringLiteral("TextComposer"));
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* title = new QLabel(composerTitle(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    field_ = new QPlainTextEdit(this);
    field_->setPlaceholderText(QString::fromStdString(L10n::textFieldName()));
    field_->setAccessibleName(field_->placeholderText());
    // Tab moves on to the buttons and is not typed into the text.
    field_->setTabChangesFocus(true);
    // Key presses go to the field first, which would take Return for itself, so they are caught
    // before it sees them.
    field_->installEventFilter(this);
    widgets::showFieldBorder(*field_);
    // The field is between 3 and 8 lines high, plus 12 pixels: with a line spacing of 16 that is
    // 60 to 140.
    const int line = field_->fontMetrics().lineSpacing();
    field_->setMinimumHeight(3 * line + 12);
    field_->setMaximumHeight(8 * line + 12);
    column->addWidget(field_);
    // An empty layout that holds the place between field and buttons, where typed() puts the link
    // line.
    linkSlot_ = new QVBoxLayout;
    linkSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(linkSlot_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QString::fromStdString(L10n::commonCancel()), this);
    continue_ = new QPushButton(QString::fromStdString(L10n::enterContinue()), this);
    continue_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(continue_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(); });
    connect(continue_, &QPushButton::clicked, this, [this] { send(); });
    connect(field_, &QPlainTextEdit::textChanged, this, [this] { typed(); });
    // No textChanged comes for the empty field at the start, so Continue gets its first state
    // here.
    typed();
    field_->setFocus();
  }

protected:
  // Return starts a new line in the text; Ctrl+Return continues, Esc cancels.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Key_Enter is the keypad's key. Only the Ctrl bit is tested, so Ctrl with Shift continues
      // too.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
        send();
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        finish();
        return true;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

private:
  std::string text() const { return field_->toPlainText().toStdString(); }

  // The link line is made anew on each edit while the text counts as a link, so it matches what is
  // typed.
  void typed() {
    const std::string now = text();
    continue_->setEnabled(kit::strings::SafeText::canSend(now));
    const bool link = kit::strings::SafeText::link(now).has_value();
    if (link_) {
      delete link_;
      link_ = nullptr;
    }
    if (link) {
      link_ = widgets::makeLinkLine(now, this);
      linkSlot_->addWidget(link_);
    }
  }

  void send() {
    std::string taken = text();
    // Ctrl+Return gets here without the button, so a disabled Continue does not stop it; this
    // check does.
    if (!kit::strings::SafeText::canSend(taken)) return;
    kit::model::AppModel& model = context_.model();
    // The composer may go with its popover: nothing of it is used after the close.
    finish();
    model.chooseDevices(kit::strings::SendContent::text(std::move(taken)), kit::model::SendRequest::Origin::toolbar);
  }

  void finish() {
    // Closing may destroy the composer and close_ with it. The local copy keeps the function alive
    // while it runs.
    std::function<void()> close = close_;
    if (close) close();
  }

  base::Context& context_;
  std::function<void()> close_;
  QPlainTextEdit* field_ = nullptr;
  QVBoxLayout* linkSlot_ = nullptr;
  QWidget* link_ = nullptr;
  QPushButton* continue_ = nullptr;
};

}  // namespace

QWidget* makeTextComposer(base::Context& context, std::function<void()> close, QWidget* parent) {
  return new TextComposer(context, std::move(close), parent);
}

}  // namespace marn::ui::main
