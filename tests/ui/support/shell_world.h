#pragma once
// The application's shell over the simulated service on a manual clock: the real
// controller, window, tick, quit coordinator and sleep guard, with the end of the event loop
// recorded instead of taken.
#include <memory>

#include <QDBusConnection>

#include "app/kit/simulated/fake_marn_service.h"
#include "app/ui/shell/app_shell.h"
#include "daemon/async/clock.h"

namespace marn::ui::test {

class ShellWorld {
public:
  // `bus` serves the sleep guard; by default none.
  // `webSite` turns the update checks and the installation count on, on the world's clock;
  // `sessionBus` serves the notifier (by default none).
  explicit ShellWorld(QDBusConnection bus = QDBusConnection(QStringLiteral("marn-no-bus")), bool demo = true,
                      std::optional<shell::WebSite> webSite = std::nullopt,
                      QDBusConnection sessionBus = QDBusConnection(QStringLiteral("marn-no-bus")));
  ~ShellWorld();

  shell::AppShell& shell() { return *shell_; }
  kit::simulated::FakeMarnService& service() { return *service_; }
  kit::model::AppModel& model() { return shell_->model(); }
  async::ManualClock& clock() { return *clock_; }
  int exits() const { return exits_; }
  const std::vector<std::string>& openedFolders() const { return opened_; }
  // Whether a panel shows the status item (by default one does).
  void setTrayHost(bool available) { trayHost_ = available; }

private:
  std::shared_ptr<async::ManualClock> clock_;
  std::shared_ptr<kit::simulated::FakeMarnService> service_;
  std::unique_ptr<shell::AppShell> shell_;
  int exits_ = 0;
  bool trayHost_ = true;
  std::vector<std::string> opened_;
};

}  // namespace marn::ui::test
