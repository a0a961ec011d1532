#pragma once
// The area for sending files and folders to one paired device (its buttons and drop target),
// carrying the device's text box below them. The box opens sheets, which sit above this layer,
// so the caller makes it.
#include "app/ui/base/context.h"

namespace marn::ui::widgets {

QWidget* makeSendArea(base::Context& context, const kit::protocol::TrustedDevice& device, QWidget* textBox, QWidget* parent);

}  // namespace marn::ui::widgets
