#pragma once
// The application's controller: owns the main-thread executor, the service, the model, the
// main window, the one-second tick, the sleep guard and the quit coordinator, and destroys
// them in the reverse order (windows, then model and service, then the executor).
#include <functional>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include "app/kit/model/app_model.h"
#include "app/ui/base/context.h"
#include "app/ui/base/main_thread.h"
#include "app/ui/base/settings_router.h"
#include "app/ui/main/main_window.h"
#include "app/ui/shell/quit_coordinator.h"
#include "app/ui/shell/sleep_guard.h"

namespace marn::ui {

class AppShell : public QObject {
  Q_OBJECT

public:
  using ServiceMaker =
      std::function<std::shared_ptr<kit::MarnService>(boost::asio::any_io_executor, std::shared_ptr<async::Clock>)>;

  struct Parts {
    ServiceMaker makeService;
    std::shared_ptr<kit::PreferencesStore> store;
    std::shared_ptr<async::Clock> clock;
    // The system bus for the sleep guard (a disconnected one where there is none).
    QDBusConnection systemBus;
    std::optional<std::string> pairingServiceURL{};
    std::string clipboardFolder{};
    // Ends the event loop; QCoreApplication::exit(0) unless a test says otherwise.
    std::function<void()> exit{};
    // Shows a folder in the file manager; QDesktopServices unless a test says otherwise.
    std::function<void(const std::string& folder)> openFolder{};
  };

  explicit AppShell(Parts parts);
  ~AppShell() override;

  // The launch order: the model starts (and the daemon with it), the tick begins, the main
  // window is shown (not when started at login).
  void launch(bool showWindow = true);
  // Shows the main window and brings it forward, with a Wayland activation token if given.
  void showMainWindow(const QString& activationToken = {});
  void tick();

  kit::AppModel& model() { return *model_; }
  kit::MarnService& service() { return *service_; }
  MainWindow& window() { return *window_; }
  QuitCoordinator& quit() { return *quit_; }
  SleepGuard& sleepGuard() { return *sleepGuard_; }
  SettingsRouter& router() { return router_; }
  MainThreadContext& thread() { return *thread_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::unique_ptr<MainThreadContext> thread_;
  std::shared_ptr<kit::Preferences> preferences_;
  std::shared_ptr<kit::MarnService> service_;
  std::shared_ptr<kit::AppModel> model_;
  SettingsRouter router_;
  std::unique_ptr<Context> context_;
  std::unique_ptr<SleepGuard> sleepGuard_;
  std::unique_ptr<QuitCoordinator> quit_;
  std::unique_ptr<MainWindow> window_;
  std::function<void(const std::string&)> openFolder_;
  QTimer tick_;
  bool appearanceApplied_ = false;
};

}  // namespace marn::ui
