/*
 * Shows what the clipboard holds and offers to send it. makeClipboardPreview takes one reading,
 * chooses a label and a send function for the given device or for devices still to be picked, and
 * hands them to makeClipboardView. That function asks sendableContent what can go, lays out the
 * preview and gives the send button its own copy of the result, so a later change of the clipboard
 * does not alter what is sent. A click closes the view first and sends afterwards, so the send
 * function must not depend on the view.
 */
#include "app/ui/sheets/clipboard_preview.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/pasteboard.h"
#include "app/ui/sheets/sheet_keys.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/widgets/content_preview.h"

namespace marn::ui::sheets {

namespace {

using kit::strings::ClipboardContent;
using kit::strings::L10n;

constexpr int kPictureWidth = 280;
constexpr int kPictureHeight = 140;

// Null when the file cannot be loaded as a picture; the caller then leaves the picture out.
// Scaling fits it into 280 by 140 with its proportions kept: 2800 by 700 becomes 280 by 70, and 70
// by 70 grows to 140 by 140.
QWidget* picturePreview(const std::string& path, QWidget* parent) {
  const QPixmap picture(qText(path));
  if (picture.isNull()) return nullptr;
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("ClipboardPicture"));
  label->setAccessibleName(qText(L10n::macPreviewImage()));
  label->setPixmap(picture.scaled(kPictureWidth, kPictureHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return label;
}

// Return presses the focused button, else the send button, as long as there is one to press.
class ClipboardView : public QWidget {
public:
  explicit ClipboardView(QWidget* parent) : QWidget(parent) {}
  QPushButton* send = nullptr;

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (isReturnKey(*event)) {
      // Accepted even when no button gets pressed, so that Return does not travel on to the parent
      // widget.
      event->accept();
      if (!returnToFocusedButton(*this) && send && send->isEnabled()) send->click();
      return;
    }
    QWidget::keyPressEvent(event);
  }
};

}  // namespace

std::optional<kit::strings::SendContent> sendableContent(const ClipboardContent& content) {
  return std::visit(
      [](const auto& held) -> std::optional<kit::strings::SendContent> {
        using H = std::decay_t<decltype(held)>;
        // The visitor gets a const reference, so H is the bare type; without the decay no
        // comparison here would match.
        if constexpr (std::is_same_v<H, ClipboardContent::Text> || std::is_same_v<H, ClipboardContent::Link>) {
          return kit::strings::SendContent::text(held.text);
        } else if constexpr (std::is_same_v<H, ClipboardContent::Image>) {
          return kit::strings::SendContent::files({held.path});
        } else if constexpr (std::is_same_v<H, ClipboardContent::Files>) {
          return kit::strings::SendContent::files(held.paths);
        } else {
          return std::nullopt;
        }
      },
      content.value);
}

QWidget* makeClipboardView(const ClipboardContent& content, ClipboardSend send, std::function<void()> close,
                           QWidget* parent) {
  auto* view = new ClipboardView(parent);
  view->setObjectName(QStringLiteral("ClipboardPreview"));
  view->setFixedWidth(340);
  view->setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  column->addWidget(wrappedLabel(L10n::macClipboardTitle(), Look::headline, view));
  const std::optional<kit::strings::SendContent> sendable = sendableContent(content);
  // Judged by what would be sent, not by what was read, so a link counts as text. With canSendText
  // false a link keeps its preview but gets the note and a disabled button, while a picture or
  // files can still go.
  const bool isText = sendable && std::holds_alternative<kit::strings::SendContent::Text>(sendable->value);
  const bool supported = !isText || send.canSendText;
  if (sendable) {
    const auto* image = std::get_if<ClipboardContent::Image>(&content.value);
    if (image) {
      if (QWidget* picture = picturePreview(image->path, view)) column->addWidget(picture);
    }
    column->addWidget(widgets::makeContentPreview(*sendable, view));
    if (image) {
      column->addWidget(
          wrappedLabel(image->pixels + " · " + kit::strings::Texts::bytes(image->bytes), Look::caption, view));
    }
    if (!supported) column->addWidget(wrappedLabel(L10n::textNotSupported(), Look::calloutSecondary, view));
  } else {
    column->addWidget(wrappedLabel(L10n::textClipboardEmpty(), Look::secondary, view));
  }
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  QPushButton* cancel = sheetButton(L10n::commonCancel(), view);
  QObject::connect(cancel, &QPushButton::clicked, view, close);
  row->addWidget(cancel);
  // With nothing to send, view->send stays null and Return can only press a focused button.
  if (sendable) {
    view->send = sheetButton(send.label, view);
    view->send->setEnabled(supported);
    QObject::connect(view->send, &QPushButton::clicked, view, [close, go = std::move(send.send), what = *sendable] {
      // The popover and this view go with close: nothing of them is read after it.
      close();
      go(what);
    });
    row->addWidget(view->send);
  }
  column->addLayout(row);
  return view;
}

QWidget* makeClipboardPreview(base::Context& context, std::optional<kit::protocol::TrustedDevice> device,
                              kit::model::SendRequest::Origin origin, std::function<void()> close, QWidget* parent) {
  kit::model::AppModel& model = context.model();
  const ClipboardContent content = base::readPasteboard(context.clipboardFolder());
  ClipboardSend send{device ? L10n::macClipboardSendTo(kit::strings::SafeText::isolated(device->name())) : L10n::enterContinue(),
                     model.has(kit::protocol::MarnFeature::text), nullptr};
  // Runs after close, so it holds copies of device and origin and a reference to the model, which
  // must outlive the view. The origin matters only without a device, when texts and files alike go
  // to chooseDevices.
  send.send = [&model, device, origin](kit::strings::SendContent what) {
    if (!device) {
      model.chooseDevices(std::move(what), origin);
    } else if (const auto* text = std::get_if<kit::strings::SendContent::Text>(&what.value)) {
      model.run(model.sendText(text->text, {device->id()}, true));
    } else {
      model.run(model.send(std::move(what), {device->id()}));
    }
  };
  return makeClipboardView(content, std::move(send), std::move(close), parent);
}

}  // namespace marn::ui::sheets
