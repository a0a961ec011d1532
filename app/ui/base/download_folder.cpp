/*
 * Builds the path from Qt's Downloads location, or from the home folder when Qt names none,
 * without creating the folder.
 */
#include "app/ui/base/download_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace marn::ui::base {

std::string defaultReceiveFolder() {
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) downloads = QDir::homePath();
  return QDir(downloads).filePath(QStringLiteral("Ondrix Marn")).toStdString();
}

}  // namespace marn::ui::base
