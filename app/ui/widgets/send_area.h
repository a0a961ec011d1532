#pragma once
// The area for sending files and folders to one paired device (its buttons and drop target).
#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeSendArea(Context& context, const kit::TrustedDevice& device, QWidget* parent);

}  // namespace marn::ui
