/*
 * Shows received items one at a time in a top-level window, with a side list when there are
 * several. showPreview drops the paths that no longer exist, the constructor builds the widgets,
 * and selecting row 0 at its end is what first runs showItem. showItem puts up the type's icon and
 * facts at once, then replaces the icon with the start of a text, read on the spot, or with a
 * picture that arrives later in a callback. Both steps meet in shown_: a callback whose index no
 * longer equals it is ignored.
 */
#include "app/ui/widgets/preview_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/widgets/received_actions.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::widgets {

namespace {

using kit::strings::L10n;

constexpr int kIconSide = 128;

// Folders are tested first, because matching by extension would take a folder called "notes.txt"
// for a text. The error_code overload makes a failed lookup count as "no folder" instead of
// throwing.
QMimeType typeOf(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"));
  return QMimeDatabase().mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
}

QIcon typeIcon(const QMimeType& type) {
  return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), base::symbolIcon("doc")));
}

std::string factsLine(const std::string& path, const QMimeType& type) {
  const QFileInfo info(QString::fromStdString(path));
  std::string line = type.comment().toStdString();
  // Only a file gets a size; a folder shows just its type and date. The date is left out when it
  // can't be read, for example because the item has vanished since.
  if (info.isFile()) line += " \u00b7 " + kit::strings::Texts::bytes(info.size());
  const QDateTime changed = info.lastModified();
  if (changed.isValid()) line += " \u00b7 " + QLocale().toString(changed, QLocale::ShortFormat).toStdString();
  return line;
}

}  // namespace

// A picture drawn whole in the room it gets: scaled down to fit, never up.
class FittedPicture : public QWidget {
public:
  using QWidget::QWidget;

  void setPicture(QPixmap picture) {
    picture_ = std::move(picture);
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The size in logical pixels: an icon of 256 pixels at a ratio of 2 counts as 128, so it isn't
    // drawn twice as large on a dense screen.
    const QSizeF natural = picture_.deviceIndependentSize();
    QSizeF fitted = natural;
    // A 1024 x 512 picture in a room of 700 x 400 becomes 700 x 350, and the line below centres it
    // with 25 above and beneath.
    if (natural.width() > width() || natural.height() > height()) fitted = natural.scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawPixmap(target, picture_, QRectF(picture_.rect()));
  }

private:
  QPixmap picture_;
};

std::optional<std::string> readTextStart(const std::string& path, qint64 bytes) {
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The kind of file is
  // checked afterwards on the descriptor, so the check and the read concern the same file even if
  // the path is replaced in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat facts {};
  std::optional<std::string> text;
  if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode)) {
    // The buffer takes the smaller of the limit and the file's size: with a limit of 1048576, a 3
    // MiB file gives 1048576 bytes and a 10-byte file gives 10. An empty file skips the loop and
    // yields an empty text, not nullopt.
    std::string read(static_cast<std::size_t>(std::min<qint64>(bytes, facts.st_size)), '\0');
    std::size_t done = 0;
    while (done < read.size()) {
      const ssize_t got = ::read(fd, read.data() + done, read.size() - done);
      // End of file and a read error both stop here and keep what was read so far; the resize then
      // cuts off the unfilled zeros.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    read.resize(done);
    text = std::move(read);
  }
  ::close(fd);
  return text;
}

PreviewWindow::PreviewWindow(std::vector<std::string> paths, DecoderOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window), paths_(std::move(paths)), options_(std::move(options)) {
  setObjectName(QStringLiteral("PreviewWindow"));
  // The window deletes itself on close, so a pointer returned by showPreview must not be used
  // after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(L10n::macQuickLook()));
  resize(760, 560);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(12);
  list_ = new QListWidget(this);
  list_->setAccessibleName(QString::fromStdString(L10n::macHistoryFiles()));
  list_->setMaximumWidth(200);
  for (const std::string& path : paths_) {
    // Passing list_ appends the item, so row i stands for paths_[i]; showItem relies on the two
    // orders staying equal.
    auto* item = new QListWidgetItem(base::plainText(kit::protocol::lastPathComponent(path)), list_);
    item->setIcon(typeIcon(typeOf(path)));
  }
  // With a single path the list is hidden, yet it still drives the selection.
  list_->setVisible(paths_.size() > 1);
  outer->addWidget(list_);

  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  name_ = new base::PlainLabel(this);
  setTextRole(*name_, TextRole::headline);
  column->addWidget(name_);
  facts_ = base::plainTextLabel(this);
  setTextRole(*facts_, TextRole::caption);
  setTextRole(*facts_, TextRole::secondary);
  column->addWidget(facts_);
  body_ = new QStackedWidget(this);
  picture_ = new FittedPicture(body_);
  picture_->setMinimumSize(200, 160);
  text_ = new QPlainTextEdit(body_);
  text_->setReadOnly(true);
  text_->setAccessibleName(QString::fromStdString(L10n::macQuickLook()));
  body_->addWidget(picture_);
  body_->addWidget(text_);
  column->addWidget(body_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(QString::fromStdString(L10n::commonClose()), this);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  buttons->addWidget(close);
  column->addLayout(buttons);
  outer->addLayout(column, 1);

  // Connected before the row is set, and after all the widgets exist, since the selection below
  // calls showItem, which uses them.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { showItem(row); });
  list_->setCurrentRow(0);
}

void PreviewWindow::showItem(int index) {
  // The list reports -1 when no row is current. Leaving early for the item already shown avoids
  // reading or decoding it again.
  if (index < 0 || index >= static_cast<int>(paths_.size()) || index == shown_) return;
  shown_ = index;
  const std::string& path = paths_[static_cast<std::size_t>(index)];
  const QMimeType type = typeOf(path);
  name_->setPlain(kit::protocol::lastPathComponent(path));
  facts_->setText(QString::fromStdString(factsLine(path, type)));
  const qreal ratio = devicePixelRatioF();
  picture_->setPicture(typeIcon(type).pixmap(QSize(kIconSide, kIconSide), ratio));
  // The name is empty while the icon stands in and becomes "picture" only once a decoded image is
  // in place.
  picture_->setObjectName(QString());
  body_->setCurrentWidget(picture_);
  // This also covers types derived from plain text. The branch returns even when reading fails,
  // which leaves the icon up, so a type that is both text and an image is never decoded.
  if (type.inherits(QStringLiteral("text/plain"))) {
    if (const std::optional<std::string> text = readTextStart(path, textBytes)) {
      text_->setPlainText(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
      body_->setCurrentWidget(text_);
    }
    return;
  }
  if (!type.name().startsWith(QLatin1String("image/")) || !decodable(path)) return;
  decodeImage(*this, path, pictureSide, options_, [this, index](std::optional<QImage> image) {
    // If the user moves from item 0 to item 1 while 0 is being decoded, shown_ is 1 when index 0
    // arrives and the result is dropped. A failed decode leaves the icon.
    if (!image || index != shown_) return;
    picture_->setPicture(QPixmap::fromImage(*image));
    picture_->setObjectName(QStringLiteral("picture"));
  });
}

PreviewWindow* showPreview(QWidget* parent, const std::vector<std::string>& paths, DecoderOptions options) {
  std::vector<std::string> present = presentPaths(paths);
  if (present.empty()) return nullptr;
  auto* window = new PreviewWindow(std::move(present), std::move(options), parent);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace marn::ui::widgets
