// ondrix-marn-decoder <path> <largest side> <largest size in bytes>
//
// Decodes one picture that a peer or a guest sent, in a process of its own: a fault in an
// image decoder then ends this process, not the application, which also limits its time and
// memory and kills it when it takes too long. The file is opened without following a link,
// and the opened file, not the path, must be a regular file within the size limit.
//
// Writes the picture, scaled down to fit the side, as two native 32-bit numbers (width,
// height) and then the ARGB32 pixels, so that the application decodes nothing of it; exits
// with 1 and writes nothing when the file is not such a picture.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>

namespace {

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int decode(const char* path, int side, long long maxBytes) {
  // Non-blocking, so that a FIFO put where the file was cannot hold the open.
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 1;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > maxBytes) {
    ::close(fd);
    return 1;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return 1;
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > side || size.height() > side)) {
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio).expandedTo({1, 1}));
  }
  QImage image = reader.read();
  if (image.isNull()) return 1;
  if (image.width() > side || image.height() > side) {
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  image = image.convertToFormat(QImage::Format_ARGB32);
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height())};
  if (!writeAll(reinterpret_cast<const char*>(header), sizeof header)) return 1;
  for (int y = 0; y < image.height(); ++y) {
    if (!writeAll(reinterpret_cast<const char*>(image.constScanLine(y)), static_cast<std::size_t>(image.width()) * 4)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  QCoreApplication app(argc, argv);
  const int side = std::atoi(argv[2]);
  const long long maxBytes = std::atoll(argv[3]);
  if (side <= 0 || maxBytes < 0) return 2;
  // Leaves at once: nothing of the decoders needs tearing down.
  std::_Exit(decode(argv[1], side, maxBytes));
}
