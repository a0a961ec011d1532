#pragma once
// The history section.
#include "app/ui/base/context.h"

namespace marn::ui::main {

QWidget* makeHistoryView(base::Context& context, QWidget* parent);

}  // namespace marn::ui::main
