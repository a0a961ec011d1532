#include "app/ui/widgets/dropped_paths.h"

#include <QDir>
#include <QMimeData>

namespace marn::ui::widgets {

std::vector<std::string> droppedPaths(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (QUrl url : urls) {
    // A file URL naming another host is a network share's, not this computer's; one naming
    // this computer would otherwise read as a share called "localhost".
    if (!url.isLocalFile()) continue;
    if (url.host() == QLatin1String("localhost")) url.setHost(QString());
    if (!url.host().isEmpty()) continue;
    const QString path = url.toLocalFile();
    if (!QDir::isAbsolutePath(path)) continue;
    paths.push_back(QDir::cleanPath(path).toStdString());
  }
  return paths;
}

std::vector<std::string> droppedPaths(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  return droppedPaths(data->urls());
}

}  // namespace marn::ui::widgets
