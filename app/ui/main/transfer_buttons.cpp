/*
 * Shows a row of buttons for one transfer and turns each press into a model operation or a change
 * of section. show() stores the record, works out the actions and rebuilds the buttons only if the
 * actions changed; press() then uses the stored record. Cancelling may go through confirmCancel()
 * first.
 */
#include "app/ui/main/transfer_buttons.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/context.h"
#include "app/ui/main/transfer_operations.h"

namespace marn::ui::main {

TransferButtons::TransferButtons(base::Context& context, QWidget* parent) : QWidget(parent), context_(context) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
}

void TransferButtons::show(const kit::protocol::TransferInfo& transfer) {
  // Stored before the early return below, so buttons that stay in place still act on the newest
  // record.
  transfer_ = transfer;
  const kit::model::AppModel& model = context_.model();
  const TransferFacts facts{.canTryNow = model.canTryNow(transfer),
                            .canPause = model.canPause(transfer),
                            .canRetry = model.canRetry(transfer),
                            .deviceIdentityChanged = model.identityChanged(transfer.deviceId) == true};
  std::vector<TransferAction> next = transferActions(transfer, facts);
  // Progress updates mostly leave the actions alike; keeping the buttons preserves focus and a
  // press in progress.
  if (next == actions_) return;
  actions_ = std::move(next);
  QLayout* row = layout();
  while (QLayoutItem* item = row->takeAt(0)) {
    // The layout item does not own its button, which would otherwise stay visible as a child of
    // this widget.
    delete item->widget();
    delete item;
  }
  for (const TransferAction action : actions_) {
    auto* button = new QPushButton(QString::fromStdString(actionTitle(action)), this);
    connect(button, &QPushButton::clicked, this, [this, action] { press(action); });
    row->addWidget(button);
  }
}

// Three actions share the retry operation: they differ in wording and in when they are offered,
// not in what they start.
void TransferButtons::press(TransferAction action) {
  kit::model::AppModel& model = context_.model();
  switch (action) {
    case TransferAction::tryNow:
    case TransferAction::sendCurrentVersion:
    case TransferAction::retry: startOperation(model, TransferOperation::retry, transfer_); return;
    case TransferAction::resume: startOperation(model, TransferOperation::resume, transfer_); return;
    case TransferAction::pause: startOperation(model, TransferOperation::pause, transfer_); return;
    case TransferAction::cancel:
      // A send with bytesDone at 0, or a receive of whatever size, falls through and is cancelled
      // without a question.
      if (cancelNeedsConfirmation(transfer_)) {
        confirmCancel();
        return;
      }
      [[fallthrough]];
    case TransferAction::cancelAtOnce: startOperation(model, TransferOperation::cancel, transfer_); return;
    case TransferAction::remove: startOperation(model, TransferOperation::remove, transfer_); return;
    case TransferAction::showDevice:
      // The device is set before the section, so the selection is already in place when the
      // devices section comes up.
      model.selectedDevice.set(transfer_.deviceId);
      model.section.set({kit::model::SidebarItem::Devices{}});
      return;
  }
}

void TransferButtons::confirmCancel() {
  using kit::strings::L10n;
  kit::model::AppModel& model = context_.model();
  // The confirm handler holds this copy and the model, not the widget, so it needs neither the
  // buttons nor their current record when the answer comes.
  const kit::protocol::TransferInfo transfer = transfer_;
  // Falls back to the window this widget sits in when the context has none.
  QWidget* window = context_.window() ? context_.window() : this->window();
  base::showAlert(
      window,
      base::Alert{.title = L10n::transferCancelTitle(),
            .text = L10n::transferCancelText(),
            .buttons = {{.text = L10n::transferCancelConfirm(),
                         .role = QMessageBox::DestructiveRole,
                         .chosen = [&model, transfer] { startOperation(model, TransferOperation::cancel, transfer); }},
                        {.text = L10n::commonKeep(), .role = QMessageBox::RejectRole}},
            .icon = QMessageBox::Question});
}

}  // namespace marn::ui::main
