#pragma once
// The device chooser inside the send-to popover, for the pending send request. Its Cancel
// clears the model's send request; its Send clears it and sends to the chosen devices.
#include "app/ui/base/context.h"

namespace marn::ui::main {

QWidget* makeSendToView(base::Context& context, const kit::model::SendRequest& request, QWidget* parent);

}  // namespace marn::ui::main
