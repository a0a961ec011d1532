/*
 * Opens the dialogs that pick what to send, or one folder. The dialogs don't block: the functions
 * return before the user has answered, the result arrives in a signal handler, and each dialog
 * deletes itself when closed. choose() keeps the last folder in the context for the next call,
 * while chooseFolder() first tries a replaceable chooser held in a function's static.
 */
#include "app/ui/widgets/send_panel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/device_send.h"

namespace marn::ui::widgets {

namespace {

// Built on first use and empty until one is set; chooseFolder takes empty to mean the real dialog.
SendPanel::ChooseFolder& folderChooser() {
  static SendPanel::ChooseFolder chooser;
  return chooser;
}

}  // namespace

void SendPanel::setFolderChooser(ChooseFolder chooser) { folderChooser() = std::move(chooser); }

void SendPanel::choose(base::Context& context, bool folders, kit::model::SendRequest::Origin origin,
                       std::optional<kit::protocol::TrustedDevice> device) {
  auto* panel = new QFileDialog(context.window());
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
  if (folders) panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, QString::fromStdString(kit::strings::L10n::toolbarSend()));
  // At home rather than in the folder the program was started from, then where the last
  // choice was made.
  const std::string& last = context.sendPanelFolder();
  panel->setDirectory(last.empty() ? QDir::homePath() : QString::fromStdString(last));
  // `device` is copied, as the caller's value is gone when this runs, but `context` is held by
  // reference and must outlive the panel.
  QObject::connect(panel, &QFileDialog::filesSelected, panel, [&context, origin, device](const QStringList& chosen) {
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    if (paths.empty()) return;
    // The folder that holds the first choice: both the file /data/in/a.txt and the folder
    // /data/in/photos store /data/in.
    context.setSendPanelFolder(QFileInfo(chosen.front()).absolutePath().toStdString());
    if (device) {
      base::sendToDevice(context.model(), std::move(paths), *device);
    } else {
      context.model().chooseDevices(std::move(paths), origin);
    }
  });
  panel->open();
}

void SendPanel::chooseFolder(QWidget* parent, const std::string& prompt, const std::optional<std::string>& start,
                             std::function<void(const std::string&)> chosen) {
  if (folderChooser()) {
    // Here the answer comes within the call, so `chosen` may run before chooseFolder returns.
    if (std::optional<std::string> folder = folderChooser()(prompt, start)) chosen(*folder);
    return;
  }
  // Opened without a nested event loop: the model goes on meanwhile, and an offer that expires
  // takes its sheet, the panel's parent, with it.
  auto* panel = new QFileDialog(parent);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
  if (start) panel->setDirectory(QString::fromStdString(*start));
  // `parent` is the connection's context: it must not be null, and its destruction ends the
  // connection, so `chosen` may refer to things that live as long as it does.
  QObject::connect(panel, &QFileDialog::fileSelected, parent, [chosen = std::move(chosen)](const QString& folder) {
    if (!folder.isEmpty()) chosen(folder.toStdString());
  });
  panel->open();
}

}  // namespace marn::ui::widgets
