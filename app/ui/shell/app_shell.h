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
#include "app/ui/shell/app_menus.h"
#include "app/ui/shell/desktop.h"
#include "app/ui/shell/quit_coordinator.h"
#include "app/ui/shell/shell_clock.h"
#include "app/ui/shell/sleep_guard.h"
#include "app/ui/shell/web_client.h"

namespace marn::ui::shell {

class Updates;
class InstallCount;
class SelfUpdate;

class AppShell : public QObject {
  Q_OBJECT

public:
  using ServiceMaker =
      std::function<std::shared_ptr<kit::client::MarnService>(boost::asio::any_io_executor, std::shared_ptr<async::Clock>)>;

  struct Parts {
    ServiceMaker makeService;
    std::shared_ptr<kit::model::PreferencesStore> store;
    std::shared_ptr<async::Clock> clock;
    // The system bus for the sleep guard (a disconnected one where there is none).
    QDBusConnection systemBus;
    std::optional<std::string> pairingServiceURL{};
    std::string clipboardFolder{};
    // Ends the event loop; QCoreApplication::exit(0) unless a test says otherwise.
    std::function<void()> exit{};
    // Shows a folder in the file manager; QDesktopServices unless a test says otherwise.
    std::function<void(const std::string& folder)> openFolder{};
    // The maker's web site for the update checks and the installation count; none keeps both off.
    std::optional<WebSite> webSite{};
    // What their schedules go by: the boot clock unless a test drives its own.
    std::optional<ShellClock> webClock{};
    // The session bus for notifications (a disconnected one where there is none).
    QDBusConnection sessionBus{QStringLiteral("marn-no-bus")};
    // Whether a panel shows tray icons; QSystemTrayIcon's answer unless a test says otherwise.
    std::function<bool()> trayHostAvailable{};
  };

  explicit AppShell(Parts parts);
  ~AppShell() override;

  // The launch order: the model starts (and the daemon with it), the tick begins, the main
  // window is shown. Started at login it stays closed, but only while the status item can
  // bring it back: never a running application without a way to its window.
  void launch(bool launchedAtLogin = false);
  // Shows the main window and brings it forward, with a Wayland activation token if given.
  void showMainWindow(const QString& activationToken = {});
  void tick();

  kit::model::AppModel& model() { return *model_; }
  kit::client::MarnService& service() { return *service_; }
  main::MainWindow& window() { return *window_; }
  QuitCoordinator& quit() { return *quit_; }
  SleepGuard& sleepGuard() { return *sleepGuard_; }
  base::SettingsRouter& router() { return router_; }
  Desktop& desktop() { return *desktop_; }
  base::MainThreadContext& thread() { return *thread_; }
  // None while no web site is configured or the preferences say offline.
  Updates* updates() { return updates_.get(); }
  InstallCount* installCount() { return installCount_.get(); }
  SelfUpdate* selfUpdate() { return selfUpdate_.get(); }

private:
  void makeWebServices(kit::model::PreferencesStore& store, const WebSite& site, const ShellClock& times);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Whether the last window may go while the application runs on: only with a status item
  // the user can see, so nobody is left with a running application and no window.
  bool windowsMayHide() const;

  std::unique_ptr<base::MainThreadContext> thread_;
  std::shared_ptr<kit::model::Preferences> preferences_;
  std::shared_ptr<kit::client::MarnService> service_;
  std::shared_ptr<kit::model::AppModel> model_;
  base::SettingsRouter router_;
  std::unique_ptr<base::Context> context_;
  std::unique_ptr<SleepGuard> sleepGuard_;
  std::unique_ptr<QuitCoordinator> quit_;
  std::unique_ptr<main::MainWindow> window_;
  std::unique_ptr<SelfUpdate> selfUpdate_;
  std::unique_ptr<Updates> updates_;
  std::unique_ptr<InstallCount> installCount_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<AppMenus> menus_;
  std::function<bool()> trayHostAvailable_;
  std::function<void(const std::string&)> openFolder_;
  QTimer tick_;
  bool appearanceApplied_ = false;
};

}  // namespace marn::ui::shell
