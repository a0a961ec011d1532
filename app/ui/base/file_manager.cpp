/*
 * Opens items with the desktop's handler and reveals them through an asynchronous call on the
 * session bus. A disconnected bus falls back to opening folders at once, while a failed call does
 * so later, from the event loop. Both fallbacks share one helper and the callback that the caller
 * passed in.
 */
#include "app/ui/base/file_manager.h"

#include <algorithm>
#include <filesystem>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace marn::ui::base {

namespace {

// A file manager that is being started by the bus may take a while to answer.
constexpr int kShowItemsTimeoutMs = 10000;

void openWithDesktop(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void openFolders(const std::vector<std::string>& paths, const std::function<void(const std::string&)>& openFolder) {
  std::vector<std::string> opened;
  for (const std::string& path : paths) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // Paths without a parent are skipped and repeats dropped: /a/x, /b/y, /a/z open /a, then /b.
    if (folder.empty() || std::find(opened.begin(), opened.end(), folder) != opened.end()) continue;
    openFolder(folder);
    opened.push_back(std::move(folder));
  }
}

}  // namespace

void FileManager::open(const std::string& path) { openWithDesktop(path); }

void FileManager::reveal(const std::vector<std::string>& paths) {
  showItems(QDBusConnection::sessionBus(), paths, openWithDesktop);
}

void showItems(const QDBusConnection& bus, const std::vector<std::string>& paths,
               std::function<void(const std::string& folder)> openFolder) {
  if (paths.empty()) return;
  if (!bus.isConnected()) {
    openFolders(paths, openFolder);
    return;
  }
  QStringList uris;
  for (const std::string& path : paths) {
    uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
  // The reply comes after showItems has returned, so the handler keeps its own paths and callback.
  // The watcher has no parent and is released here, with deleteLater because its own signal is
  // still being delivered.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, paths, openFolder = std::move(openFolder)] {
                     if (watcher->isError()) openFolders(paths, openFolder);
                     watcher->deleteLater();
                   });
}

}  // namespace marn::ui::base
