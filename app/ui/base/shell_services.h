#pragma once
// The shell's long-lived objects that views below it in the layer order show and drive: the
// update checker and the installation count (settings' General page, the menus), the status
// item and the welcome window. Each is an interface here so that a page never reaches up into
// the shell; the shell hands its real objects to the Context once it has built them. Until
// then (and in a bare test world) the defaults below stand in: no updater applies, no count
// is kept, the status item is not installed yet and there is no welcome window to show; the
// desktop is assumed to have a tray and to allow motion.
#include <optional>
#include <string>

#include "app/kit/model/observable.h"

namespace marn::ui::base {

class UpdatesService {
public:
  virtual ~UpdatesService() = default;
  // Whether the built-in update check applies to this copy at all (the page hides its group
  // otherwise).
  virtual bool isAvailable() const { return false; }
  // The host it asks, as the settings name it.
  virtual std::string siteName() const { return {}; }
  kit::model::Observable<bool> checksAutomatically{true};
  // The newer version found, if any.
  kit::model::Observable<std::optional<std::string>> availableVersion;
  kit::model::Observable<bool> isChecking{false};
  // Stores the choice and reschedules.
  virtual void setChecksAutomatically(bool on) { checksAutomatically.set(on); }
  // A check the user asked for: its result always ends in an alert.
  virtual void checkNow() {}
  // The update alert for the version found, when one is still found.
  virtual void showAvailable() {}
};

class InstallCountService {
public:
  virtual ~InstallCountService() = default;
  virtual bool isAvailable() const { return false; }
  // The host it tells, as the settings name it.
  virtual std::string siteName() const { return {}; }
  kit::model::Observable<bool> isOn{true};
  // The installation identifier sent with the count.
  kit::model::Observable<std::string> install;
  virtual void setOn(bool on) { isOn.set(on); }
};

class DesktopService {
public:
  virtual ~DesktopService() = default;
  // Whether the desktop asks for less motion (its enable-animations setting, as the shell
  // reads it at launch): moving marks stand still or are left out, and panels do not fade.
  kit::model::Observable<bool> reduceMotion{false};
  // Puts the status item up or takes it down after the preference changed.
  virtual void applyStatusItem() {}
  // The first-run welcome window, made once and brought forward.
  virtual void showWelcome() {}
  // Whether a panel shows status items; without one the status item cannot appear.
  virtual bool trayHostAvailable() const { return true; }
};

}  // namespace marn::ui::base
