#pragma once
// The real-daemon fixture: the application's real shell over a real marn-cored (the kit's
// daemon client starts it as a child) on a data folder of the test's, its key in a file.
// Waits are bounded and run a real event loop, since the daemon answers on its own time.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "app/ui/shell/app_shell.h"

namespace marn::ui::test {

// The built programs, for tests that start them.
std::string coredProgram();
std::string applicationProgram();
// Has LeakSanitizer, in an application program started with `environment`, pass over what Qt's
// D-Bus library holds at exit (support/application_leaks.supp says why), as the windows' test
// programs do. Qt's libraries keep no frame pointers, so the program records its stacks the slow
// way: the fast ones end inside Qt Core, short of the library.
void passOverQtDBusLeaks(QProcessEnvironment& environment);

class DaemonShell {
public:
  // With `pairingServiceURL`, the daemon pairs by code through that service.
  explicit DaemonShell(const std::string& dataFolder, std::optional<std::string> pairingServiceURL = std::nullopt);
  ~DaemonShell();

  shell::AppShell& shell() { return *shell_; }
  kit::model::AppModel& model() { return shell_->model(); }
  int exits() const { return exits_; }
  // Runs the event loop until `condition` holds, for at most `milliseconds`.
  bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000);

private:
  std::unique_ptr<shell::AppShell> shell_;
  int exits_ = 0;
};

// Two applications, each over its own marn-cored on a data folder of its own.
struct TwoDaemonShells {
  QTemporaryDir dataA;
  QTemporaryDir dataB;
  DaemonShell a{dataA.path().toStdString()};
  DaemonShell b{dataB.path().toStdString()};

  // Launches both; true once both cores are ready.
  bool launch() {
    a.shell().launch();
    b.shell().launch();
    return a.waitFor([&] { return a.model().phase.get().isReady() && b.model().phase.get().isReady(); });
  }
};

}  // namespace marn::ui::test
