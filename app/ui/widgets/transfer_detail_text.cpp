#include "app/ui/widgets/transfer_detail_text.h"

#include <algorithm>
#include <functional>
#include <map>

#include <QDir>
#include <QMimeDatabase>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/ui/widgets/transfer_icon.h"

namespace marn::ui::widgets {

using kit::strings::L10n;

namespace {

// The type database reads and parses a type's file for each comment, and a card asks on each
// progress step: the answers are kept, by the type's name or the file's name (bounded, as
// names come from peers).
const std::string& keptDescription(const std::string& key, const std::function<std::string()>& lookUp) {
  static std::map<std::string, std::string> known;
  constexpr std::size_t mostKept = 256;
  if (auto found = known.find(key); found != known.end()) return found->second;
  if (known.size() >= mostKept) known.clear();
  return known.emplace(key, lookUp()).first->second;
}

std::string typeDescription(const QString& mimeName) {
  return keptDescription("type:" + mimeName.toStdString(),
                         [&] { return QMimeDatabase().mimeTypeForName(mimeName).comment().toStdString(); });
}

// The comment of the type a file's name gives, or its extension in capitals (the peer's
// letters, so isolated).
std::string nameDescription(const std::string& name, const std::string& extension) {
  return keptDescription("name:" + name, [&] {
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    if (!type.isDefault() && !type.comment().isEmpty()) return type.comment().toStdString();
    return kit::strings::SafeText::isolated(QString::fromStdString(extension).toUpper().toStdString());
  });
}

std::string homeAbbreviated(const std::string& path) {
  const std::string home = QDir::homePath().toStdString();
  if (home.size() > 1 && path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/')) {
    return "~" + path.substr(home.size());
  }
  return path;
}

}  // namespace

std::string kindText(const kit::protocol::TransferInfo& t, const std::vector<std::string>& names) {
  if (t.isText()) return kit::strings::SafeText::link(t.text.value_or("")) ? L10n::historyKindLink() : L10n::historyKindText();
  if (names.size() != 1) {
    const std::int64_t items =
        std::max<std::int64_t>(static_cast<std::int64_t>(names.size()), t.itemCount.value_or(t.entryCount));
    return L10n::transferItems(items);
  }
  const std::string name = kit::protocol::lastPathComponent(names.front());
  const std::string extension = nameExtension(name);
  if (extension.empty()) {
    return typeDescription(t.entryCount < 2 ? QStringLiteral("application/octet-stream")
                                            : QStringLiteral("inode/directory"));
  }
  return nameDescription(name, extension);
}

std::string detailText(const kit::protocol::TransferInfo& t, const std::vector<std::string>& names) {
  std::string text = kindText(t, names) + " \u00b7 " + kit::strings::Texts::bytes(t.totalBytes);
  if (!t.isSend() && t.destination) text += " \u00b7 " + homeAbbreviated(*t.destination);
  return text;
}

}  // namespace marn::ui::widgets
