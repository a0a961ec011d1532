#include "app/ui/widgets/transfer_icon.h"

#include <map>
#include <utility>

#include <QIcon>
#include <QMimeDatabase>

#include "app/kit/protocol/transfers.h"
#include "app/ui/base/icons.h"

namespace marn::ui::widgets {

std::string nameExtension(std::string_view name) {
  const std::string last = kit::protocol::lastPathComponent(name);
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

namespace {

QIcon lookUpIcon(const TransferIconChoice& choice) {
  QMimeDatabase types;
  QMimeType type = types.mimeTypeForName(QStringLiteral("application/octet-stream"));
  // Where the desktop's theme has no icon for the type, our own drawings stand in.
  std::string_view own = "doc";
  switch (choice.kind) {
    case TransferIconChoice::Kind::stack: return base::symbolIcon("square.stack.3d.up");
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
  return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), base::symbolIcon(own)));
}

}  // namespace

QIcon transferIconImage(const std::vector<std::string>& names, std::int64_t entries) {
  // The type database reads its files on every look-up and a card asks on each progress step:
  // one icon per choice, kept (the same QIcon also lets a card see that nothing changed).
  // Names come from peers, so the kept choices are bounded. Never destroyed: no icon may go
  // after the application.
  static auto& known = *new std::map<std::pair<TransferIconChoice::Kind, std::string>, QIcon>;
  constexpr std::size_t mostKept = 256;
  TransferIconChoice choice = transferIcon(names, entries);
  std::pair key{choice.kind, std::move(choice.extension)};
  if (auto found = known.find(key); found != known.end()) return found->second;
  if (known.size() >= mostKept) known.clear();
  const QIcon icon = lookUpIcon({key.first, key.second});
  known.emplace(std::move(key), icon);
  return icon;
}

}  // namespace marn::ui::widgets
