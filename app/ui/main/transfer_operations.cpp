/*
 * Turns plain calls from the views into model coroutines: each function builds a task from the
 * model and hands it to the model's run. Arguments are taken by value and moved on, so a caller
 * need not keep its own alive.
 */
#include "app/ui/main/transfer_operations.h"

#include "app/kit/model/app_model.h"

namespace marn::ui::main {

void startSend(kit::model::AppModel& model, std::vector<std::string> paths, std::vector<std::string> deviceIds) {
  model.run(model.send(std::move(paths), std::move(deviceIds)));
}

void startSend(kit::model::AppModel& model, kit::strings::SendContent content, std::vector<std::string> deviceIds) {
  model.run(model.send(std::move(content), std::move(deviceIds)));
}

void startOperation(kit::model::AppModel& model, TransferOperation operation, kit::protocol::TransferInfo t) {
  switch (operation) {
    // Only one case runs, so the transfer is moved from once.
    case TransferOperation::pause: model.run(model.pause(std::move(t))); return;
    case TransferOperation::resume: model.run(model.resume(std::move(t))); return;
    case TransferOperation::cancel: model.run(model.cancel(std::move(t))); return;
    case TransferOperation::retry: model.run(model.retry(std::move(t))); return;
    case TransferOperation::remove: model.run(model.remove(std::move(t))); return;
  }
}

void startPauseAll(kit::model::AppModel& model) { model.run(model.pauseAll()); }
void startResumeAll(kit::model::AppModel& model) { model.run(model.resumeAll()); }
void startClearFinished(kit::model::AppModel& model) { model.run(model.clearFinished()); }

namespace {

// The list is a by-value parameter, so it lives in the coroutine's frame and outlasts the caller
// across each suspension; a reference could dangle there.
kit::model::AppModel::Task cancelEach(kit::model::AppModel& model, std::vector<kit::protocol::TransferInfo> transfers) {
  for (kit::protocol::TransferInfo& t : transfers) {
    // Awaiting inside the loop starts the next cancellation only after the previous one ends.
    if (!t.isFinal()) co_await model.cancel(std::move(t));
  }
}

}  // namespace

void startCancelForAllDevices(kit::model::AppModel& model, std::vector<kit::protocol::TransferInfo> transfers) {
  model.run(cancelEach(model, std::move(transfers)));
}

}  // namespace marn::ui::main
