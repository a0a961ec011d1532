/*
 * Reads the clipboard into one content value and stores a picture as a PNG on the way.
 * readPasteboard tries each kind in turn and falls through when one yields nothing usable. A
 * picture goes through pictureContent to writeNewFile, which opens the folder with
 * openPrivateFolder and then works relative to that descriptor, so the folder that passed the
 * checks is the one written to. Failures come back as an empty content, no path or -1.
 */
#include "app/ui/base/pasteboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"

namespace marn::ui::base {

namespace {

// Closes the descriptor however the function leaves.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

// write may take only part of the data, so the loop drops what was taken and goes on, and a call
// interrupted by a signal is repeated. Empty data goes straight to fsync, whose failure also
// counts as a failed write.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return ::fsync(fd) == 0;
}

std::string imageStem() {
  // UTC to the second and without colons, as in "2024-05-01 093005"; two pictures within one
  // second share the stem, and writeNewFile numbers the later one.
  const QString when = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
  return kit::strings::L10n::macClipboardImageName() + " " + when.toStdString();
}

kit::strings::ClipboardContent pictureContent(const QImage& image, const std::string& folder) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  const std::optional<std::string> path =
      writeNewFile(folder, imageStem(), ".png", std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
  if (!path) return {};
  const std::string pixels = std::to_string(image.width()) + " × " + std::to_string(image.height());
  return {kit::strings::ClipboardContent::Image{*path, pixels, static_cast<std::int64_t>(png.size())}};
}

}  // namespace

std::string clipboardFolderPath() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  return (std::filesystem::path(base.toStdString()) / kClipboardFolderName).string();
}

int openPrivateFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  // Checked on the open descriptor, not on the path, which could lead elsewhere by now. A mode of
  // 0750 leaves 050 under the mask 077 and is refused, while 0700 leaves 0.
  if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> writeNewFile(const std::string& folder, const std::string& stem,
                                        const std::string& extension, std::string_view data) {
  const Descriptor directory(openPrivateFolder(folder));
  if (directory.get() < 0) return std::nullopt;
  static std::atomic<unsigned> serial{0};
  // The process id and the counter keep concurrent writers, in this process or another, off each
  // other's hidden file.
  const std::string hidden = ".writing-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  {
    const Descriptor file(
        ::openat(directory.get(), hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::nullopt;
    if (!writeAll(file.get(), data)) {
      ::unlinkat(directory.get(), hidden.c_str(), 0);
      return std::nullopt;
    }
  }
  // linkat never replaces a name, so a taken one (ours or planted) moves on to the next.
  std::optional<std::string> written;
  constexpr int kNames = 1000;
  for (int n = 1; n <= kNames && !written; ++n) {
    // With the stem "a" and the extension ".png" the names run "a.png", "a 2.png" and so on up to
    // "a 1000.png".
    const std::string name = stem + (n == 1 ? std::string() : " " + std::to_string(n)) + extension;
    if (::linkat(directory.get(), hidden.c_str(), directory.get(), name.c_str(), 0) == 0) {
      written = (std::filesystem::path(folder) / name).string();
    } else if (errno != EEXIST) {
      break;
    }
  }
  ::unlinkat(directory.get(), hidden.c_str(), 0);
  return written;
}

kit::strings::ClipboardContent readPasteboard(const std::string& folder) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return {};
  if (data->hasUrls()) {
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    // A list with no local file, such as web addresses alone, falls through to the text.
    if (!paths.empty()) return {kit::strings::ClipboardContent::Files{std::move(paths)}};
  }
  if (data->hasText()) {
    std::string text = data->text().toStdString();
    // Text that canSend refuses does not end the search: a picture held beside it may still be
    // read.
    if (kit::strings::SafeText::canSend(text)) {
      if (const std::optional<boost::urls::url> link = kit::strings::SafeText::link(text)) {
        return {kit::strings::ClipboardContent::Link{std::string(link->buffer())}};
      }
      return {kit::strings::ClipboardContent::Text{std::move(text)}};
    }
  }
  if (data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull()) return pictureContent(image, folder);
  }
  return {};
}

}  // namespace marn::ui::base
