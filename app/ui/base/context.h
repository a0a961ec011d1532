#pragma once
// What every view is built with: the model (the only state a window reads), the settings
// router, the window that sheets and popovers hang on, the application's folder for
// clipboard copies and the shell's services. The shell (or a test's harness) owns all of it
// and outlives the views.
#include <string>

#include "app/kit/model/app_model.h"
#include "app/ui/base/file_manager.h"
#include "app/ui/base/settings_router.h"
#include "app/ui/base/shell_services.h"

class QWidget;

namespace marn::ui::base {

class Context {
public:
  Context(kit::model::AppModel& model, SettingsRouter& settings) : model_(model), settings_(settings) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  kit::model::AppModel& model() const { return model_; }
  SettingsRouter& settings() const { return settings_; }

  // The main window once it exists; sheets, alerts and popovers take it as their parent.
  QWidget* window() const { return window_; }
  void setWindow(QWidget* window) { window_ = window; }

  const std::string& clipboardFolder() const { return clipboardFolder_; }
  void setClipboardFolder(std::string folder) { clipboardFolder_ = std::move(folder); }

  // Where the next open panel that picks what to send starts: the folder that held the last
  // choice; empty before the first (the panel then starts at home).
  const std::string& sendPanelFolder() const { return sendPanelFolder_; }
  void setSendPanelFolder(std::string folder) { sendPanelFolder_ = std::move(folder); }

  // The shell's objects once it has built them; the defaults (nothing available) until then.
  // Reading the update checker or the count is a read of the model: whatever drew with the
  // stand-in draws again when the real one is handed in.
  UpdatesService& updates() const { return *updates_.get(); }
  InstallCountService& installCount() const { return *installCount_.get(); }
  DesktopService& desktop() const { return *desktop_; }
  void setUpdates(UpdatesService& updates) { updates_.set(&updates); }
  void setInstallCount(InstallCountService& count) { installCount_.set(&count); }
  void setDesktop(DesktopService& desktop) { desktop_ = &desktop; }
  // Opens and reveals received items; the desktop's own unless a test hands in another.
  FileManager& files() const { return *files_; }
  void setFiles(FileManager& files) { files_ = &files; }

private:
  kit::model::AppModel& model_;
  SettingsRouter& settings_;
  QWidget* window_ = nullptr;
  std::string clipboardFolder_;
  std::string sendPanelFolder_;
  UpdatesService noUpdates_;
  InstallCountService noInstallCount_;
  DesktopService noDesktop_;
  kit::model::Observable<UpdatesService*> updates_{&noUpdates_};
  kit::model::Observable<InstallCountService*> installCount_{&noInstallCount_};
  DesktopService* desktop_ = &noDesktop_;
  FileManager desktopFiles_;
  FileManager* files_ = &desktopFiles_;
};

}  // namespace marn::ui::base
