#include "app/ui/widgets/copy_button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "app/kit/strings/l10n.h"

namespace marn::ui::widgets {

CopyButton::CopyButton(const QString& title, std::string text, QWidget* parent)
    : QPushButton(title, parent), title_(title), text_(std::move(text)) {
  // The name stays the title while the label reads "Copied".
  setAccessibleName(title);
  connect(this, &QPushButton::clicked, this, [this] { copy(); });
}

void CopyButton::copy() {
  // The mime data replaces every earlier format on the clipboard, not only its text.
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(source_ ? source_() : text_));
  QGuiApplication::clipboard()->setMimeData(data);
  setText(QString::fromStdString(kit::strings::L10n::commonCopied()));
  // Each press waits on its own; the first wait to end brings the title back.
  auto* wait = new QTimer(this);
  wait->setSingleShot(true);
  wait->setInterval(confirmationMs);
  connect(wait, &QTimer::timeout, this, [this, wait] {
    setText(title_);
    wait->deleteLater();
  });
  wait->start();
}

}  // namespace marn::ui::widgets
