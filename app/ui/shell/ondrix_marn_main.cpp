// ondrix-marn: the desktop application. Starts marn-cored as its child (through the kit's
// client) and shows the main window; a second launch on the same data folder brings the
// first one's window forward instead.
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/model/preferences.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/base/pasteboard.h"
#include "app/ui/shell/app_shell.h"
#include "app/ui/shell/daemon_setup.h"
#include "app/ui/shell/single_instance.h"

#ifndef MARN_CORED_BUILD_PATH
#define MARN_CORED_BUILD_PATH ""
#endif
#ifndef MARN_WEB_SITE
// Left empty by default, in which case the shell gets no web site.
#define MARN_WEB_SITE ""
#endif
#ifndef MARN_PAIRING_HOST
#define MARN_PAIRING_HOST ""
#endif

namespace {

// At file scope because a signal handler receives nothing but the signal number. The handler
// writes to end 1, and the notifier in main() reads from end 0.
int signalPipe[2] = {-1, -1};

// Only a write happens here: it is allowed inside a signal handler, while Qt calls and memory
// allocation are not. The real work is done later in the event loop.
void quitOnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

// Sets up in an order that matters: signals, application, options, the claim on the data folder,
// and only then the shell with its service. Returns 2 for bad options, 0 when the claim is
// refused, and otherwise the status of the event loop.
int main(int argc, char** argv) {
  using namespace marn;
  // SIGTERM and SIGINT are caught from the start: one that comes while the application is
  // still being built waits in the pipe and quits it once it runs.
  const bool catchesSignals = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0;
  // Without the socket pair the handlers are not installed, and both signals keep their default
  // effect of ending the process at once.
  if (catchesSignals) {
    struct sigaction action {};
    action.sa_handler = quitOnSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are restarted where the kernel allows it, instead of
    // failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ondrix-marn"));
  QApplication::setApplicationDisplayName(QString::fromStdString(ui::base::AppVariant::name()));
  QGuiApplication::setDesktopFileName(QStringLiteral("ondrix-marn"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/marn/app/ondrix-marn.svg")));

  std::vector<std::string> arguments;
  // The first argument is the program's own name and is not an option.
  for (const QString& argument : QApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
  const ui::shell::LaunchOptions options =
      ui::shell::launchOptions(arguments, QApplication::applicationDirPath().toStdString(), MARN_CORED_BUILD_PATH);
  if (options.problem) {
    std::fprintf(stderr, "ondrix-marn: %s\nusage: ondrix-marn [--data-dir <folder>] [--key-store os|file] "
                         "[--daemon <marn-cored>] [--bind <address:port>] [--autostart]\n", options.problem->c_str());
    return 2;
  }

  ui::shell::SingleInstance instance(options.dataFolder);
  const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
  // The token is meant for this launch; left in the environment it would be inherited by child
  // processes started later.
  qunsetenv("XDG_ACTIVATION_TOKEN");
  // A refused claim ends this launch as a success, before any shell or service exists.
  if (!instance.claim(token)) return 0;

  const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // The preferences file is placed in this folder, so the folder is made before the store is.
  QDir().mkpath(configFolder);
  const std::string clipboardFolder = ui::base::clipboardFolderPath();
  const std::string pairingHost = MARN_PAIRING_HOST;

  // Declared outside the block so that it outlives the shell, which is destroyed at the block's
  // end, before the instance and the application it was built on.
  int status = 0;
  {
    // The service factory holds the options by reference, which works because they are declared
    // outside this block and outlive the shell.
    ui::shell::AppShell shell({
        .makeService = [&options](boost::asio::any_io_executor,
                                  std::shared_ptr<async::Clock>) -> std::shared_ptr<kit::client::MarnService> {
          return std::make_shared<kit::client::DaemonMarnService>(ui::shell::daemonConfiguration(options));
        },
        .store = std::make_shared<kit::model::JsonFilePreferencesStore>(
            (configFolder + QStringLiteral("/preferences.json")).toStdString()),
        .clock = std::make_shared<async::SystemClock>(),
        .systemBus = QDBusConnection::systemBus(),
        .pairingServiceURL =
            pairingHost.empty() ? std::nullopt : std::optional<std::string>("wss://" + pairingHost + "/v1/ws"),
        .clipboardFolder = clipboardFolder,
        .webSite = std::string_view(MARN_WEB_SITE).empty()
                       ? std::nullopt
                       : std::optional(ui::shell::WebSite{QUrl(QStringLiteral(MARN_WEB_SITE))}),
        .sessionBus = QDBusConnection::sessionBus(),
    });
    instance.onActivate([&shell](const QString& activation) { shell.showMainWindow(activation); });

    // SIGTERM and SIGINT quit as the menu does, without a question nobody can answer.
    if (catchesSignals) {
      // The application owns the notifier, but the shell is the connection's context, so the
      // lambda cannot run once the shell is gone.
      auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
      QObject::connect(notifier, &QSocketNotifier::activated, &shell, [&shell] {
        char byte = 0;
        // One byte is taken for each activation; left unread, it would keep the notifier firing.
        [[maybe_unused]] const ssize_t ignored = ::read(signalPipe[0], &byte, 1);
        shell.quit().requestNow();
      });
    }
    // The session ending asks the same.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &shell, [&shell] { shell.quit().requestNow(); });

    shell.launch(options.autostart);
    // Signal bytes and activations are handled from here on, as their notifiers need a running
    // event loop.
    status = QApplication::exec();
  }
  return status;
}
