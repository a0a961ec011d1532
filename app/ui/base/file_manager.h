#pragma once
// Opening received items on the desktop: the desktop's default handler opens one, the file
// manager shows items selected in their folder. The shell's own object serves the windows;
// a test hands the context one that records instead.
#include <functional>
#include <string>
#include <vector>

class QDBusConnection;

namespace marn::ui::base {

class FileManager {
public:
  FileManager() = default;
  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;
  virtual ~FileManager() = default;

  // With the application the desktop assigns to the item.
  virtual void open(const std::string& path);
  // Selected in a file manager window; the folders that hold them where no file manager
  // answers on the session bus.
  virtual void reveal(const std::vector<std::string>& paths);
};

// Asks the file manager on `bus` (org.freedesktop.FileManager1.ShowItems) to show the items;
// when the bus is not connected, or nobody answers, hands each folder that holds one of
// them, once and in order, to `openFolder`. The answer comes in the event loop.
void showItems(const QDBusConnection& bus, const std::vector<std::string>& paths,
               std::function<void(const std::string& folder)> openFolder);

}  // namespace marn::ui::base
