/*
 * Builds the preview of content to send, choosing the form by the kind of value it holds. Text
 * becomes a caption over a read-only box, or over a link line and a note when SafeText reads it as
 * a link; files become one row each up to a limit. The inner widgets are descendants of the
 * returned one, so deleting that frees the whole preview.
 */
#include "app/ui/widgets/content_preview.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/widgets/transfer_icon.h"

namespace marn::ui::widgets {

namespace {

using kit::strings::L10n;

constexpr int kPreviewIconSide = 16;

QFont previewCaption(const QWidget& widget) {
  QFont font = widget.font();
  // Scales from the widget's own font: 10 pt gives 8.5 pt.
  font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

QWidget* iconRow(const QIcon& icon, std::string_view text, bool caption, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* picture = new QLabel(row);
  picture->setPixmap(icon.pixmap(kPreviewIconSide, kPreviewIconSide));
  layout->addWidget(picture);
  auto* label = new base::PlainLabel(text, base::Shown::asIs, row);
  if (caption) {
    label->setFont(previewCaption(*row));
    label->setForegroundRole(QPalette::PlaceholderText);
  }
  layout->addWidget(label, 1);
  return row;
}

QWidget* textPreview(const std::string& text, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (kit::strings::SafeText::link(text)) {
    layout->addWidget(iconRow(base::symbolIcon("link"), L10n::historyKindLink(), true, column));
    layout->addWidget(makeLinkLine(text, column));
    auto* note = new QLabel(QString::fromStdString(L10n::textPreviewLink()), column);
    note->setWordWrap(true);
    note->setFont(previewCaption(*column));
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    return column;
  }
  // The size counts the bytes of the text as given, not its characters or the form shown in the
  // box: a lone "é" in UTF-8 counts as 2.
  layout->addWidget(iconRow(base::symbolIcon("text.alignleft"),
                            L10n::macPreviewText(kit::strings::Texts::bytes(static_cast<std::int64_t>(text.size()))), true,
                            column));
  auto* box = new QPlainTextEdit(column);
  box->setReadOnly(true);
  box->setPlainText(QString::fromStdString(kit::strings::SafeText::display(text)));
  // Longer text scrolls inside the box instead of stretching the preview.
  box->setMaximumHeight(120);
  layout->addWidget(box);
  return column;
}

QWidget* filesPreview(const std::vector<std::string>& paths, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  for (std::size_t i = 0; i < paths.size() && i < kPreviewFiles; ++i) {
    const std::string name = kit::protocol::lastPathComponent(paths[i]);
    // This asks the disk and follows symbolic links; a path that no longer exists counts as a
    // file.
    const bool folder = QFileInfo(QString::fromStdString(paths[i])).isDir();
    layout->addWidget(iconRow(transferIconImage({name}, folder ? 2 : 1), name, false, column));
  }
  // Paths beyond the limit are only counted: three too many give one line for 3 more.
  if (paths.size() > kPreviewFiles) {
    auto* more = new QLabel(
        QString::fromStdString(L10n::receiveMore(static_cast<std::int64_t>(paths.size() - kPreviewFiles))), column);
    more->setFont(previewCaption(*column));
    more->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(more);
  }
  return column;
}

}  // namespace

QWidget* makeContentPreview(const kit::strings::SendContent& content, QWidget* parent) {
  if (const auto* text = std::get_if<kit::strings::SendContent::Text>(&content.value)) return textPreview(text->text, parent);
  // Files is taken to be the only other kind; std::get throws on a further one.
  return filesPreview(std::get<kit::strings::SendContent::Files>(content.value).paths, parent);
}

QWidget* makeLinkLine(std::string_view text, QWidget* parent) {
  const std::optional<boost::urls::url> link = kit::strings::SafeText::link(text);
  // Shows the parsed link as the URL object writes it, not the text passed in. Text that is no
  // link leaves the line with its icon and no words; textPreview calls this only after the same
  // test has passed.
  const std::string written = link ? std::string(link->buffer()) : std::string();
  QWidget* line = iconRow(base::symbolIcon("link"), written, false, parent);
  line->setObjectName(QStringLiteral("LinkLine"));
  return line;
}

}  // namespace marn::ui::widgets
