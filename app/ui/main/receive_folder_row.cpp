/*
 * Shows where files from one paired device are saved and lets the user change or clear that
 * folder. draw() fills the row from the device's record, while the two buttons send their change
 * through device_ops and do not touch the label themselves.
 */
#include "app/ui/main/receive_folder_row.h"

#include <QBoxLayout>
#include <QDir>
#include <QPushButton>
#include <QStandardPaths>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/context.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/main/receive_folder_rules.h"
#include "app/ui/widgets/detail_group.h"
#include "app/ui/widgets/send_panel.h"

namespace marn::ui::main {

using kit::strings::L10n;

std::string ReceiveFolderRow::defaultFolder() {
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // An empty location means the platform names no downloads folder. The result need not exist yet,
  // as receiveFolderStart() looks for the nearest folder that does.
  if (downloads.isEmpty()) downloads = QDir::homePath();
  return (downloads + "/Ondrix Marn").toStdString();
}

ReceiveFolderRow::ReceiveFolderRow(base::Context& context, std::string deviceId, QWidget* parent)
    : DevicePart(context, std::move(deviceId), parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  folder_ = new base::PlainLabel(this);
  folder_->setElideMode(Qt::ElideMiddle);
  auto* change = new QPushButton(QString::fromStdString(L10n::commonChange()), this);
  useDefault_ = new QPushButton(QString::fromStdString(L10n::deviceReceiveDirUseDefault()), this);
  outer->addWidget(new widgets::DetailRow(QString::fromStdString(L10n::deviceReceiveDir()), {folder_, change, useDefault_}, this));
  QObject::connect(change, &QPushButton::clicked, this, [this] { this->change(); });
  QObject::connect(useDefault_, &QPushButton::clicked, this, [this] {
    device_ops::setReceiveFolder(context_.model(), deviceId_, std::nullopt);
  });
  // Comes last because draw() writes to folder_ and useDefault_.
  drawNow();
}

void ReceiveFolderRow::draw(const kit::protocol::TrustedDevice& device) {
  const QString shown = QString::fromStdString(receiveFolderText(device.receiveDir, QDir::homePath().toStdString()));
  folder_->setPlain(shown.toStdString());
  // The label may shorten a long path in its middle, so the tooltip carries the full text.
  folder_->setToolTip(shown);
  // An empty string counts as no folder, as in receiveFolderText(), so the button is hidden while
  // the default text shows.
  useDefault_->setVisible(device.receiveDir && !device.receiveDir->empty());
}

void ReceiveFolderRow::change() {
  kit::model::AppModel& model = context_.model();
  const std::optional<kit::protocol::TrustedDevice> device = model.device(deviceId_);
  // The device may have been removed since the row was drawn.
  if (!device) return;
  const std::optional<kit::protocol::Settings>& settings = model.settings.get();
  const std::string start =
      receiveFolderStart(device->receiveDir, settings ? settings->downloadDir : std::nullopt, defaultFolder());
  widgets::SendPanel::chooseFolder(this, L10n::macChooseFolder(), start, [this](const std::string& chosen) {
    // The request takes the device's record as it is when the user has chosen.
    device_ops::setReceiveFolder(context_.model(), deviceId_, chosen);
  });
}

}  // namespace marn::ui::main
