/*
 * Asks for the connection details on each press and shows them in a popover when the answer
 * arrives. The click handler starts the request and present() receives the result, replacing a
 * popover still open from an earlier press. The text is held in details_ only until the popover is
 * dismissed.
 */
#include "app/ui/main/connection_details_button.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/context.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/popover.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/widgets/copy_button.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

ConnectionDetailsButton::ConnectionDetailsButton(base::Context& context, QWidget* parent)
    : QPushButton(QString::fromStdString(L10n::macDetailsCreate()), parent), context_(context) {
  connect(this, &QPushButton::clicked, this, [this] {
    // The answer may arrive after the button is destroyed; the guarded pointer then drops it.
    QPointer<ConnectionDetailsButton> self(this);
    device_ops::connectionDetails(context_.model(), [self](std::optional<std::string> details) {
      if (self) self->present(std::move(details));
    });
  });
}

void ConnectionDetailsButton::present(std::optional<std::string> details) {
  details_ = std::move(details);
  // An older popover goes even when no details came, so it cannot stand there with a text that is
  // no longer held.
  if (popover_) popover_->closeFromModel();
  if (!details_) return;

  // Dismissing the popover forgets the text; the next press asks for a fresh one.
  auto* popover = new base::Popover(this, [self = QPointer<ConnectionDetailsButton>(this)] {
    if (self) self->details_.reset();
  });
  popover_ = popover;
  popover->setFixedWidth(380);
  auto* column = new QVBoxLayout(popover);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  auto sentence = [popover](const std::string& text) {
    auto* label = base::plainTextLabel(QString::fromStdString(text), popover);
    label->setWordWrap(true);
    return label;
  };
  QLabel* title = sentence(L10n::macDetailsTitle());
  widgets::setTextRole(*title, widgets::TextRole::headline);
  column->addWidget(title);
  QLabel* help = sentence(L10n::macDetailsHelp());
  widgets::setTextRole(*help, widgets::TextRole::callout);
  widgets::setTextRole(*help, widgets::TextRole::secondary);
  column->addWidget(help);
  // The code has no spaces to break at: it wraps anywhere, and shows at most four lines.
  QLabel* code = sentence("");
  widgets::setTextRole(*code, widgets::TextRole::monospacedCaption);
  code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  const QFontMetrics metrics(code->font());
  // The popover's fixed width less its left and right margins of 16 each: 348 pixels for a line.
  const int width = 380 - 32;
  QString shown;
  QString line;
  int lines = 1;
  bool cut = false;
  for (QChar c : QString::fromStdString(*details_)) {
    // Measured with the next character included, so a line is ended before it would exceed the
    // width. A text that just fills four lines is not cut; one character more is.
    if (metrics.horizontalAdvance(line + c) > width) {
      if (lines == 4) {
        cut = true;
        break;
      }
      shown += line + u'\n';
      line.clear();
      ++lines;
    }
    line += c;
  }
  if (cut) {
    // The last character gives up its place to the ellipsis, which would otherwise push the full
    // line past the width.
    line.chop(1);
    line += QChar(0x2026);
  }
  shown += line;
  code->setText(shown);
  // Holds the whole text, without the line breaks and the cut made for display.
  code->setAccessibleDescription(QString::fromStdString(*details_));
  column->addWidget(code);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Copies from details_, not from the label, so the user gets the complete code.
  buttons->addWidget(new widgets::CopyButton(QString::fromStdString(L10n::commonCopy()), *details_, popover));
  auto* done = new QPushButton(QString::fromStdString(L10n::commonDone()), popover);
  done->setDefault(true);
  buttons->addWidget(done);
  column->addLayout(buttons);
  // Done closes and forgets like a click outside.
  connect(done, &QPushButton::clicked, popover, &QWidget::close);
  popover->open();
}

}  // namespace marn::ui::main
