#pragma once
// What a drop of URLs sends: the paths of the local files and folders, in the drop's order.
// Web links, texts and files on other hosts are never sent.
#include <string>
#include <vector>

#include <QList>
#include <QUrl>

class QMimeData;

namespace marn::ui::widgets {

std::vector<std::string> droppedPaths(const QList<QUrl>& urls);
// None for data that carries no URLs at all.
std::vector<std::string> droppedPaths(const QMimeData* data);

}  // namespace marn::ui::widgets
