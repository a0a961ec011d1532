#pragma once
// The update checks: one minute after launch and then every hour the tick looks whether a
// day has passed since the last successful check; a check fetches the feed, keeps a newer
// build that runs here as the available update and announces it (once per build, a critical
// one again after each launch and every four hours). A check the user asks for always ends
// in an alert. One update alert is open at a time: a newer one takes the place of the last.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMessageBox>
#include <QPointer>

#include "app/ui/base/alert.h"
#include "app/ui/base/shell_services.h"
#include "app/ui/shell/shell_clock.h"
#include "app/ui/shell/update_announcement.h"
#include "app/ui/shell/update_manifest.h"
#include "app/ui/shell/web_client.h"

class QWidget;

namespace marn::kit::model {
class PreferencesStore;
}  // namespace marn::kit::model

namespace marn::ui::shell {

class Updates final : public base::UpdatesService {
public:
  struct Parts {
    kit::model::PreferencesStore& store;
    WebSend send;
    // The web site's host, as the failure alert names it.
    std::string siteName;
    ShellClock clock;
    std::int64_t runningBuild;
    OsVersion system;
    // The main window, parent of the alerts.
    std::function<QWidget*()> window;
    // "Update": the driver takes over.
    std::function<void(const UpdateManifest&)> install;
    // Opens an https link in the browser.
    std::function<void(const std::string& link)> open;
  };

  static constexpr const char* feedPath = "/updates/marn-linux.json";
  static constexpr std::chrono::seconds firstCheck{60};
  static constexpr std::chrono::seconds lookEvery{3'600};
  static constexpr std::chrono::seconds checkAfter{86'340};

  explicit Updates(Parts parts);

  // Whether the built-in check applies: a web site is configured and "ondrixOffline" is off.
  static bool applies(const kit::model::PreferencesStore& store);
  bool isAvailable() const override { return true; }
  std::string siteName() const override { return parts_.siteName; }

  void setChecksAutomatically(bool on) override;
  void checkNow() override;
  void showAvailable() override;

  // Starts the schedule over: the first look a minute from now.
  void scheduleChecks();
  // The shell's one-second tick: runs a look when one is due.
  void tick();

  const std::optional<UpdateManifest>& available() const { return available_; }
  std::optional<WallTime> lastChecked() const { return lastChecked_; }

private:
  void look();
  void check(bool userInitiated, std::function<void()> done = {});
  void finish(bool userInitiated, std::optional<int> status, const std::string& body);
  void announce(const UpdateManifest& entry);
  void setAvailable(std::optional<UpdateManifest> entry);
  void alert(base::Alert next);

  Parts parts_;
  Deadline deadline_;
  // Answers that arrive after this object went find it expired.
  std::shared_ptr<int> life_ = std::make_shared<int>();
  std::optional<UpdateManifest> available_;
  std::optional<WallTime> lastChecked_;
  bool checkedSinceLaunch_ = false;
  QPointer<QMessageBox> alert_;
};

}  // namespace marn::ui::shell
