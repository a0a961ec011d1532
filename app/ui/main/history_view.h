#pragma once
// The history section.
#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeHistoryView(Context& context, QWidget* parent);

}  // namespace marn::ui
