/*
 * Turns folder settings into display text and into a starting place for the chooser, treating an
 * empty device or settings folder like a missing one.
 */
#include "app/ui/main/receive_folder_rules.h"

#include "app/kit/strings/l10n.h"
#include "app/ui/base/nearest_folder.h"

namespace marn::ui::main {

std::string receiveFolderText(const std::optional<std::string>& receiveDir, std::string_view home) {
  if (!receiveDir || receiveDir->empty()) return kit::strings::L10n::deviceReceiveDirDefault();
  const std::string& path = *receiveDir;
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // A home of "/" would turn every path into "~…".
  if (home.size() <= 1 || !path.starts_with(home)) return path;
  if (path.size() == home.size()) return "~";
  // The character after the home prefix must be a slash: with home "/home/ann", "/home/ann/Docs"
  // becomes "~/Docs", while "/home/anna" is another folder and stays whole.
  if (path[home.size()] != '/') return path;
  return "~" + path.substr(home.size());
}

std::string receiveFolderStart(const std::optional<std::string>& receiveDir,
                               const std::optional<std::string>& settingsFolder, const std::string& defaultFolder) {
  std::string start = defaultFolder;
  if (receiveDir && !receiveDir->empty()) {
    start = *receiveDir;
  } else if (settingsFolder && !settingsFolder->empty()) {
    start = *settingsFolder;
  }
  return base::nearestExistingFolder(start);
}

}  // namespace marn::ui::main
