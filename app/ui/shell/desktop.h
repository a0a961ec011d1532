#pragma once
// The application's presence on the desktop: the status item (made and dropped as the
// preference says), the notifier, the network watch, the about and welcome windows. The shell
// hands it to the views as their DesktopService.
#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QPointer>
#include <QUrl>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/shell_services.h"

namespace marn::ui::shell {

class AboutWindow;
class NetworkWatch;
class Notifier;
class StatusItem;
class WelcomeWindow;

class Desktop : public base::DesktopService {
public:
  struct Parts {
    base::Context& context;
    QDBusConnection sessionBus;
    QDBusConnection systemBus;
    std::function<void()> showMain;
    std::function<void()> quit;
    std::function<void(const QUrl&)> open;
    // The application is frontmost with its main window shown.
    std::function<bool()> windowInFront;
    // Whether pictures should stay still; by default the desktop's animation setting as the
    // settings portal reports it at launch (motion allowed until it answers).
    std::function<bool()> reduceMotion;
    // Whether a panel shows status items.
    std::function<bool()> trayHostAvailable;
  };

  explicit Desktop(Parts parts);
  ~Desktop() override;

  // The notifier posts, the status item follows its preference, the watch reports.
  void launch();

  void applyStatusItem() override;
  void showWelcome() override;
  bool trayHostAvailable() const override { return !parts_.trayHostAvailable || parts_.trayHostAvailable(); }
  void showAbout();

  StatusItem* statusItem() const { return statusItem_.get(); }
  Notifier& notifier() { return *notifier_; }
  WelcomeWindow* welcomeWindow() const { return welcome_.get(); }

private:
  void readMotionSetting();

  Parts parts_;
  bool launched_ = false;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<NetworkWatch> watch_;
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<WelcomeWindow> welcome_;
  std::unique_ptr<AboutWindow> about_;
  base::Redraw preference_;
};

}  // namespace marn::ui::shell
