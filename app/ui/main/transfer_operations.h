#pragma once
// Starts the model's sending and transfer operations for the views, so that widget files
// never compile the model's coroutines. Each call returns at once; the outcome reaches the
// views through the model.
#include <string>
#include <vector>

#include "app/kit/protocol/transfers.h"
#include "app/kit/strings/content.h"

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model

namespace marn::ui::main {

void startSend(kit::model::AppModel& model, std::vector<std::string> paths, std::vector<std::string> deviceIds);
void startSend(kit::model::AppModel& model, kit::strings::SendContent content, std::vector<std::string> deviceIds);

enum class TransferOperation { pause, resume, cancel, retry, remove };
void startOperation(kit::model::AppModel& model, TransferOperation operation, kit::protocol::TransferInfo transfer);

void startPauseAll(kit::model::AppModel& model);
void startResumeAll(kit::model::AppModel& model);
// Clears the history and the finished transfers.
void startClearFinished(kit::model::AppModel& model);

// Cancels the transfers one after another, in order, passing over those that settled; a
// failed cancellation (shown by the model) does not stop the walk.
void startCancelForAllDevices(kit::model::AppModel& model, std::vector<kit::protocol::TransferInfo> transfers);

}  // namespace marn::ui::main
