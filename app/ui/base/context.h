#pragma once
// What every view is built with: the model (the only state a window reads), the settings
// router, the window that sheets and popovers hang on, and the application's folder for
// clipboard copies. The shell (or a test's harness) owns all of it and outlives the views.
#include <string>

#include "app/kit/model/app_model.h"
#include "app/ui/base/settings_router.h"

class QWidget;

namespace marn::ui {

class Context {
public:
  Context(kit::AppModel& model, SettingsRouter& settings) : model_(model), settings_(settings) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  kit::AppModel& model() const { return model_; }
  SettingsRouter& settings() const { return settings_; }

  // The main window once it exists; sheets, alerts and popovers take it as their parent.
  QWidget* window() const { return window_; }
  void setWindow(QWidget* window) { window_ = window; }

  const std::string& clipboardFolder() const { return clipboardFolder_; }
  void setClipboardFolder(std::string folder) { clipboardFolder_ = std::move(folder); }

private:
  kit::AppModel& model_;
  SettingsRouter& settings_;
  QWidget* window_ = nullptr;
  std::string clipboardFolder_;
};

}  // namespace marn::ui
