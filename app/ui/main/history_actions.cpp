/*
 * Puts a confirming alert in front of removing an entry and clearing the history, and starts a
 * retry without asking. Both asking functions go through confirm(), which hands the operation to
 * the alert as a callback, so nothing is removed until the destructive button is chosen.
 */
#include "app/ui/main/history_actions.h"

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/context.h"
#include "app/ui/main/transfer_operations.h"

namespace marn::ui::main {

namespace {

using kit::strings::L10n;

// The alert belongs to the context's window, or to fallbackWindow when that is null. Cancel has no
// callback, so choosing it changes nothing.
void confirm(base::Context& context, QWidget* fallbackWindow, std::string title, std::string text, std::string action,
             std::function<void()> confirmed) {
  base::showAlert(context.window() ? context.window() : fallbackWindow,
            base::Alert{.title = std::move(title),
                  .text = std::move(text),
                  .buttons = {{.text = std::move(action),
                               .role = QMessageBox::DestructiveRole,
                               .chosen = std::move(confirmed)},
                              {.text = L10n::commonCancel(), .role = QMessageBox::RejectRole}}});
}

}  // namespace

std::string removeHistoryText(const kit::protocol::TransferInfo& t) {
  // A received text takes the same wording as a send; a received file gets the other.
  return t.isSend() || t.isText() ? L10n::macHistoryRemoveTextSent() : L10n::historyRemoveHelp();
}

void askRemoveFromHistory(base::Context& context, const kit::protocol::TransferInfo& transfer, QWidget* fallbackWindow) {
  kit::model::AppModel& model = context.model();
  // The entry is captured by value because the caller's reference may be gone when the button is
  // pressed. The model is captured by reference and must outlive the alert.
  confirm(context, fallbackWindow, L10n::macHistoryRemoveTitle(), removeHistoryText(transfer), L10n::historyRemove(),
          [&model, transfer] { startOperation(model, TransferOperation::remove, transfer); });
}

void askClearHistory(base::Context& context, QWidget* fallbackWindow) {
  kit::model::AppModel& model = context.model();
  confirm(context, fallbackWindow, L10n::settingsPrivacyClearHistoryTitle(), L10n::macHistoryClearText(),
          L10n::historyClearConfirm(), [&model] { startClearFinished(model); });
}

void startRetryFromHistory(base::Context& context, kit::protocol::TransferInfo transfer) {
  kit::model::AppModel& model = context.model();
  model.run(model.retryFromHistory(std::move(transfer)));
}

}  // namespace marn::ui::main
