/*
 * Works out what can be done with the items a transfer saved and offers it as a row of buttons.
 * setTransfer narrows the model's saved paths to those that exist and keeps them in present_, the
 * list every button acts on when clicked; later changes on disk are noticed only when it is called
 * again. Opening goes through openReceived, which hands items to their handlers if the model says
 * the transfer opens safely or isViewable accepts each one, and otherwise reveals them.
 */
#include "app/ui/widgets/received_actions.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/ui/base/context.h"
#include "app/ui/widgets/preview_window.h"
#include "app/ui/widgets/text_roles.h"
#include "app/ui/widgets/transfer_icon.h"

namespace marn::ui::widgets {

namespace {

using kit::strings::L10n;

bool isFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// stat follows links, so the target's permissions count. One execute bit, for owner, group or
// others, is enough; a path that can't be examined counts as not executable.
bool executable(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && (facts.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool inheritsAny(const QMimeType& type, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return type.inherits(QLatin1String(name)); });
}

// QMimeType::inherits compares whole names only, so a prefix such as "image/" has to be tried
// against the type's own name and each of its ancestors.
bool startsWithAny(const QMimeType& type, std::initializer_list<const char*> prefixes) {
  const QStringList all = QStringList(type.name()) + type.allAncestors();
  return std::any_of(all.begin(), all.end(), [&](const QString& name) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return name.startsWith(QLatin1String(p)); });
  });
}

}  // namespace

bool isViewable(const std::string& path) {
  // A folder "Photos" passes and "Tool.app" does not; the file checks below never see a folder.
  if (isFolder(path)) return !path.ends_with(".app");
  // The type by the extension alone: a name such as "README" has none.
  const std::string extension = nameExtension(path);
  if (extension.empty()) return false;
  // The lookup runs on a made-up name, "item.pdf" for the extension "pdf", so nothing else in the
  // real name can influence the type.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("item.") + QString::fromStdString(extension),
                                                         QMimeDatabase::MatchExtension);
  // An unknown extension yields the default type, which says nothing about the content, so it is
  // refused.
  if (!type.isValid() || type.isDefault()) return false;
  if (!startsWithAny(type, {"image/", "audio/", "video/"}) && !inheritsAny(type, {"application/pdf", "text/plain"})) {
    return false;
  }
  // The desktop's handler starts programs, scripts and launchers (a launcher is plain text to
  // shared-mime-info), and runs a file that may be executed.
  if (inheritsAny(type, {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
                         "application/x-desktop", "application/x-ms-dos-executable"})) {
    return false;
  }
  return !executable(path);
}

std::vector<std::string> presentPaths(const std::vector<std::string>& saved) {
  std::vector<std::string> out;
  std::copy_if(saved.begin(), saved.end(), std::back_inserter(out), [](const std::string& path) {
    std::error_code error;
    // exists follows links: a link whose target is gone is left out, and so is a path whose lookup
    // fails.
    return std::filesystem::exists(path, error);
  });
  return out;
}

void openReceived(base::Context& context, bool opensSafely, const std::vector<std::string>& present) {
  // A single item that isn't viewable sends the whole list to the file manager, so a mixed list is
  // never half opened. The limit below doesn't apply to revealing: of 8 items 5 are opened, but
  // all 8 are revealed.
  if (!opensSafely && !std::all_of(present.begin(), present.end(), isViewable)) {
    context.files().reveal(present);
    return;
  }
  const std::size_t count = std::min(present.size(), kOpenedAtOnce);
  for (std::size_t i = 0; i < count; ++i) context.files().open(present[i]);
}

ReceivedActions::ReceivedActions(base::Context& context, QWidget* parent) : QWidget(parent), context_(context) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  open_ = new QPushButton(QString::fromStdString(L10n::historyOpen()), this);
  preview_ = new QPushButton(QString::fromStdString(L10n::macQuickLook()), this);
  reveal_ = new QPushButton(QString::fromStdString(L10n::transferShowInFinder()), this);
  missing_ = new QLabel(QString::fromStdString(L10n::historyFileMissing()), this);
  setTextRole(*missing_, TextRole::caption);
  setTextRole(*missing_, TextRole::secondary);
  for (QWidget* w : {static_cast<QWidget*>(open_), static_cast<QWidget*>(preview_), static_cast<QWidget*>(reveal_),
                     static_cast<QWidget*>(missing_)}) {
    row->addWidget(w);
  }
  // The model is asked at the click, not in setTransfer, so the answer is the current one.
  connect(open_, &QPushButton::clicked, this,
          [this] { openReceived(context_, context_.model().opensSafely(transfer_), present_); });
  connect(preview_, &QPushButton::clicked, this, [this] { showPreview(window(), present_); });
  connect(reveal_, &QPushButton::clicked, this, [this] { context_.files().reveal(present_); });
}

void ReceivedActions::setTransfer(const kit::protocol::TransferInfo& transfer) {
  transfer_ = transfer;
  const std::vector<std::string> saved = context_.model().savedPaths(transfer);
  present_ = presentPaths(saved);
  const bool buttons = !present_.empty();
  // "Missing" needs a completed receive of something other than text that did save paths. A send,
  // or a receive that saved nothing, therefore hides the whole row instead of claiming that files
  // are gone. If one of two items is left, the buttons stay and act on that one.
  const bool missing = !buttons && !transfer.isSend() && transfer.kind() == kit::protocol::TransferState::completed &&
                       !transfer.isText() && !saved.empty();
  for (QPushButton* b : {open_, preview_, reveal_}) b->setVisible(buttons);
  missing_->setVisible(missing);
  setVisible(buttons || missing);
}

}  // namespace marn::ui::widgets
