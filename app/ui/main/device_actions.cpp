/*
 * Puts a question before a device action is carried out. remove() and cancelWaiting() build an
 * alert and pass it, with the action, to ask(), which ties the action to the first button and
 * shows the alert. The action keeps a copy of the device but only a reference to the model, so the
 * model must outlive the question. verify() stands apart: it hands out one shared slot for a
 * device id.
 */
#include "app/ui/main/device_actions.h"

#include <QApplication>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/main/device_operations.h"

namespace marn::ui::main {

using kit::strings::L10n;

void DeviceActions::ask(base::Alert alert, QWidget* mainWindow, std::function<void()> then) {
  // Every answer but the first button does nothing.
  if (!alert.buttons.empty()) alert.buttons.front().chosen = std::move(then);
  // Callbacks the caller set are dropped, so the confirming button must stand first in the list.
  for (std::size_t i = 1; i < alert.buttons.size(); ++i) alert.buttons[i].chosen = nullptr;
  alert.dismissed = nullptr;
  QWidget* window = QApplication::activeWindow();
  if (window == nullptr && mainWindow != nullptr && mainWindow->isVisible()) window = mainWindow;
  base::showAlert(window, std::move(alert));
}

void DeviceActions::remove(const kit::protocol::TrustedDevice& device, kit::model::AppModel& model, QWidget* mainWindow) {
  base::Alert alert{.title = L10n::deviceRemoveTitle(kit::strings::SafeText::isolated(device.name())),
              .text = L10n::deviceRemoveText()};
  alert.buttons = {{L10n::deviceRemoveConfirm(), QMessageBox::DestructiveRole},
                   {L10n::commonCancel(), QMessageBox::RejectRole}};
  // The question keeps the record it was asked about.
  ask(std::move(alert), mainWindow, [&model, device] { device_ops::removeTrust(model, device); });
}

void DeviceActions::cancelWaiting(const kit::protocol::TrustedDevice& device, kit::model::AppModel& model, QWidget* mainWindow) {
  base::Alert alert{.title = L10n::deviceCancelWaitingTitle(kit::strings::SafeText::isolated(device.name())),
              .text = L10n::deviceCancelWaitingText(model.waitingCount(device))};
  alert.buttons = {{L10n::transferCancelConfirm(), QMessageBox::AcceptRole},
                   {L10n::commonKeep(), QMessageBox::RejectRole}};
  ask(std::move(alert), mainWindow, [&model, device] { device_ops::cancelWaiting(model, device); });
}

kit::model::Observable<std::optional<std::string>>& DeviceActions::verify() {
  // Created on the first call and shared by all callers; empty means no request.
  static kit::model::Observable<std::optional<std::string>> request;
  return request;
}

}  // namespace marn::ui::main
