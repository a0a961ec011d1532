/*
 * Builds an AppShell in the test's own process and hands it a factory that makes a
 * DaemonMarnService from one captured configuration. Preferences are held in memory, and the exit
 * callback only counts, so the test program outlives the shell's quitting. The destructor first
 * brings the quit coordinator to its stopped state, running the event loop meanwhile, and only
 * then destroys the shell.
 */
#include "tests/ui/support/daemon_shell.h"

#include <QDeadlineTimer>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/model/preferences.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {

std::string coredProgram() { return MARN_CORED_PROGRAM; }
std::string applicationProgram() { return ONDRIX_MARN_PROGRAM; }

void passOverQtDBusLeaks(QProcessEnvironment& environment) {
  // Keeps what the variable already holds: "a=1" with option "b=2" becomes "a=1:b=2", while an
  // unset or empty variable takes the option alone, without a leading colon.
  const auto appended = [&environment](const QString& name, const QString& option) {
    const QString before = environment.value(name);
    environment.insert(name, before.isEmpty() ? option : before + QLatin1Char(':') + option);
  };
  appended(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" MARN_UI_TEST_SUPPORT "/application_leaks.supp"));
  // Ten frames reach the library from each allocation it leaves, at a small part of the cost
  // of whole stacks.
  appended(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("fast_unwind_on_malloc=0:malloc_context_size=10"));
}

DaemonShell::DaemonShell(const std::string& dataFolder, std::optional<std::string> pairingServiceURL) {
  uiApplication();
  kit::client::DaemonConfiguration configuration(coredProgram(), dataFolder, kit::client::DaemonConfiguration::KeyStore::file);
  // Loopback only: tests send traffic nowhere else.
  configuration.bind = "127.0.0.1:0";
  // Nothing here opens a connection under the name "marn-no-bus", and Qt gives a disconnected
  // QDBusConnection for an unknown name.
  shell_ = std::make_unique<shell::AppShell>(shell::AppShell::Parts{
      [configuration](boost::asio::any_io_executor, std::shared_ptr<async::Clock>) -> std::shared_ptr<kit::client::MarnService> {
        return std::make_shared<kit::client::DaemonMarnService>(configuration);
      },
      std::make_shared<kit::model::MemoryPreferencesStore>(), std::make_shared<async::SystemClock>(),
      QDBusConnection(QStringLiteral("marn-no-bus")), std::move(pairingServiceURL), "", [this] { ++exits_; },
      [](const std::string&) {}});
}

DaemonShell::~DaemonShell() {
  if (shell_->quit().state() != shell::QuitCoordinator::State::stopped) {
    shell_->quit().requestNow();
    // The result is not used: after the default 30 seconds the shell is destroyed even if it has
    // not stopped.
    waitFor([this] { return shell_->quit().state() == shell::QuitCoordinator::State::stopped; });
  }
  shell_.reset();
  settle();
}

bool DaemonShell::waitFor(const std::function<bool()>& condition, int milliseconds) {
  const QDeadlineTimer deadline(milliseconds);
  // The condition is tested before the deadline, so one that already holds gives true even with no
  // time left.
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    runEventLoop(10);
  }
  return true;
}

}  // namespace marn::ui::test
