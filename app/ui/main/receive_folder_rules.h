#pragma once
// The receiving folder of one paired device as its row shows it, and where the folder
// chooser opens.
#include <optional>
#include <string>
#include <string_view>

namespace marn::ui::main {

// The device's own folder with the home folder at its start written "~"; "The default
// folder" when the device has none.
std::string receiveFolderText(const std::optional<std::string>& receiveDir, std::string_view home);

// The device's folder, else the daemon's receiving folder, else the application's default,
// each taken only when it names something; then its nearest folder that exists.
std::string receiveFolderStart(const std::optional<std::string>& receiveDir,
                               const std::optional<std::string>& settingsFolder, const std::string& defaultFolder);

}  // namespace marn::ui::main
