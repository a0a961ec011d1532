#pragma once
// The question asked when the user quits while transfers are open, and its first answer:
// keep running in the background.
#include <cstdint>
#include <functional>
#include <string>

#include "app/kit/model/preferences.h"

class QMessageBox;
class QWidget;

namespace marn::ui::shell {

struct QuitDialog {
  // The running sentence (or, with none running, the waiting one), the explanation and the
  // resume note, as paragraphs.
  static std::string text(std::int64_t active, std::int64_t open);
  // Opened without a nested loop; exactly one of the actions runs (Cancel for any other end).
  static QMessageBox* show(QWidget* window, std::int64_t active, std::int64_t open, std::function<void()> keepRunning,
                           std::function<void()> quitAnyway, std::function<void()> cancel);
  // Both preferences on, and every visible window closed; the application keeps running.
  static void keepRunning(kit::model::Preferences& preferences, bool hideWindows = true);
};

}  // namespace marn::ui::shell
