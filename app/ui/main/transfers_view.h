#pragma once
// The transfers section: every transfer, or one list of them.
#include <optional>

#include "app/ui/base/context.h"

namespace marn::ui::main {

QWidget* makeTransfersView(base::Context& context, std::optional<kit::protocol::TransferList> list, QWidget* parent);

}  // namespace marn::ui::main
