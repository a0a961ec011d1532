/*
 * Runs a helper program on a picture file and rebuilds the image from the raw pixels it writes to
 * its standard output. decodeImage starts the process under resource limits and a timer; whichever
 * way it ends, one of two handlers reports the result and schedules the process object for
 * deletion. Output counts only after a normal exit with code 0, and readPixels still checks it
 * against the requested side.
 */
#include "app/ui/widgets/image_decoder.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace marn::ui::widgets {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers by macro, Clang by __has_feature, which needs an #if of its own because
// other compilers may not be able to parse it.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kAddressSpace = rlim_t{2} << 30;

// Sets the soft and the hard limit alike, so an unprivileged helper cannot raise it again.
void limit(int resource, rlim_t value) {
  const rlimit l{value, value};
  ::setrlimit(resource, &l);
}

// The helper's process; when it goes, its whole group goes with it.
class DecoderProcess : public QProcess {
public:
  using QProcess::QProcess;
  ~DecoderProcess() override {
    // Whoever waited for it is going too: nothing is reported from here on.
    disconnect(this, nullptr, nullptr, nullptr);
    // QProcess's own destructor kills only the child itself, so the group has to go first, while
    // the process id is still known.
    killGroup();
  }

  void killGroup() {
    // The id is 0 when no process runs, and kill with 0 would signal the application's own group.
    if (processId() > 0) ::kill(-static_cast<pid_t>(processId()), SIGKILL);
  }
};

std::optional<QImage> readPixels(const QByteArray& out, int side) {
  std::uint32_t header[2] = {0, 0};
  if (out.size() < static_cast<qsizetype>(sizeof header)) return std::nullopt;
  std::memcpy(header, out.constData(), sizeof header);
  const auto width = header[0];
  const auto height = header[1];
  // Bounding both numbers by side first keeps the size computed below small.
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(side) ||
      height > static_cast<std::uint32_t>(side)) {
    return std::nullopt;
  }
  // The length must match exactly: a 2 by 3 picture takes 8 + 2 * 3 * 4 = 32 bytes.
  if (out.size() != static_cast<qsizetype>(sizeof header + std::size_t{width} * height * 4)) return std::nullopt;
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  const char* pixels = out.constData() + sizeof header;
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(image.scanLine(y), pixels + std::size_t{width} * 4 * static_cast<std::size_t>(y), std::size_t{width} * 4);
  }
  return image;
}

}  // namespace

std::string DecoderOptions::decoderProgram() {
  const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/" MARN_DECODER_FROM_BINDIR);
  if (QFileInfo(installed).isExecutable()) return installed.toStdString();
  return MARN_DECODER_BUILD_PATH;
}

bool decodable(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size <= kLargestDecodedFile;
}

void decodeImage(QObject& owner, const std::string& path, int side, const DecoderOptions& options,
                 std::function<void(std::optional<QImage>)> done) {
  auto* process = new DecoderProcess(&owner);
  process->setProgram(QString::fromStdString(options.program));
  process->setArguments({QString::fromStdString(path), QString::number(side), QString::number(kLargestDecodedFile)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // One second above the cut-off's whole seconds: 6000 ms gives 7, so the timer normally acts
  // before the CPU limit.
  const auto cpuSeconds = static_cast<rlim_t>(options.cutOff.count() / 1000 + 1);
  process->setChildProcessModifier([cpuSeconds] {
    ::setpgid(0, 0);
    limit(RLIMIT_CPU, cpuSeconds);
    // Stops writes to regular files; the pipe that carries the pixels is not affected.
    limit(RLIMIT_FSIZE, 0);
    limit(RLIMIT_CORE, 0);
    // The sanitizers reserve far more address space than they use.
    if (!kSanitized) limit(RLIMIT_AS, kAddressSpace);
  });
  auto* cutOff = new QTimer(process);
  cutOff->setSingleShot(true);
  QObject::connect(cutOff, &QTimer::timeout, process, [process] { process->killGroup(); });
  // Both handlers share the callback, and the exchange empties it before the call, so it cannot
  // run twice.
  auto finish = std::make_shared<std::function<void(std::optional<QImage>)>>(std::move(done));
  QObject::connect(process, &QProcess::finished, process, [process, side, finish](int code, QProcess::ExitStatus how) {
    std::optional<QImage> image;
    if (how == QProcess::NormalExit && code == 0) image = readPixels(process->readAllStandardOutput(), side);
    process->killGroup();
    process->deleteLater();
    if (*finish) std::exchange(*finish, nullptr)(std::move(image));
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
    // A crash, including the kill at the cut-off, also raises finished and is reported there; a
    // failed start does not.
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    if (*finish) std::exchange(*finish, nullptr)(std::nullopt);
  });
  process->start();
  cutOff->start(options.cutOff);
}

}  // namespace marn::ui::widgets
