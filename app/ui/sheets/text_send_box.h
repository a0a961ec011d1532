#pragma once
// The text box under a paired device's drop target: a typed text or link sent to that one
// device, and the clipboard's content read only when the user asks, shown in a preview.
#include <QWidget>

#include "app/ui/base/context.h"

namespace marn::ui::sheets {

QWidget* makeTextSendBox(base::Context& context, const kit::protocol::TrustedDevice& device, QWidget* parent);

}  // namespace marn::ui::sheets
