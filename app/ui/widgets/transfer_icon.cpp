#include "app/ui/widgets/transfer_icon.h"

#include <QIcon>
#include <QMimeDatabase>

#include "app/kit/protocol/transfers.h"
#include "app/ui/base/icons.h"

namespace marn::ui {

std::string nameExtension(std::string_view name) {
  const std::string last = kit::lastPathComponent(name);
  const std::size_t dot = last.rfind('.');
  return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

TransferIconChoice transferIcon(const std::vector<std::string>& names, std::int64_t entries) {
  using Kind = TransferIconChoice::Kind;
  if (names.size() >= 2) return {Kind::stack, {}};
  if (names.empty()) return {entries >= 2 ? Kind::stack : Kind::data, {}};
  std::string extension = nameExtension(names.front());
  if (!extension.empty()) return {Kind::extension, std::move(extension)};
  return {entries >= 2 ? Kind::folder : Kind::data, {}};
}

QIcon transferIconImage(const std::vector<std::string>& names, std::int64_t entries) {
  const TransferIconChoice choice = transferIcon(names, entries);
  QMimeDatabase types;
  QMimeType type = types.mimeTypeForName(QStringLiteral("application/octet-stream"));
  // Where the desktop's theme has no icon for the type, our own drawings stand in.
  std::string_view own = "doc";
  switch (choice.kind) {
    case TransferIconChoice::Kind::stack: return symbolIcon("square.stack.3d.up");
    case TransferIconChoice::Kind::folder:
      type = types.mimeTypeForName(QStringLiteral("inode/directory"));
      own = "folder";
      break;
    case TransferIconChoice::Kind::extension:
      type = types.mimeTypeForFile(QStringLiteral("item.") + QString::fromStdString(choice.extension),
                                   QMimeDatabase::MatchExtension);
      break;
    case TransferIconChoice::Kind::data: break;
  }
  return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), symbolIcon(own)));
}

}  // namespace marn::ui
