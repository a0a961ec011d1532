#pragma once
// The history's two confirmed operations, removing one entry and clearing every entry, and
// sending an entry again. Each returns at once; the model reports the outcome.
#include <string>

#include "app/kit/protocol/transfers.h"

class QWidget;

namespace marn::ui::base {
class Context;
}  // namespace marn::ui::base

namespace marn::ui::main {

// What the remove alert tells: a received file stays; for a send or a text nothing is
// deleted on either device.
std::string removeHistoryText(const kit::protocol::TransferInfo& transfer);

void askRemoveFromHistory(base::Context& context, const kit::protocol::TransferInfo& transfer, QWidget* fallbackWindow);
void askClearHistory(base::Context& context, QWidget* fallbackWindow);
void startRetryFromHistory(base::Context& context, kit::protocol::TransferInfo transfer);

}  // namespace marn::ui::main
