#pragma once
// The one router of the settings panel: the shell, the menus, the status menu and the main
// window open it through here; the main window lays the panel over its content while
// `isOpen` holds, and the panel's close clears it.
#include <functional>
#include <optional>

#include "app/kit/model/observable.h"

namespace marn::ui::base {

enum class SettingsSection { general, network, transfers, privacy, about };

class SettingsRouter {
public:
  kit::model::Observable<bool> isOpen{false};
  kit::model::Observable<SettingsSection> section{SettingsSection::general};

  // A given section becomes the page (none keeps the page last shown); then the main window
  // comes to the front, or is opened again, and the panel opens over it.
  void show(std::optional<SettingsSection> page = std::nullopt);
  void close() { isOpen.set(false); }

  // Set by the shell: brings the main window to the front, opening it when none is shown.
  std::function<void()> bringWindowForward;
};

}  // namespace marn::ui::base
