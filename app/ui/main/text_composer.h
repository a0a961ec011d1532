#pragma once
// The text composer of the Send menu's popover; it calls close when it is done (sent or
// cancelled).
#include <functional>

#include "app/ui/base/context.h"

namespace marn::ui::main {

QWidget* makeTextComposer(base::Context& context, std::function<void()> close, QWidget* parent);

}  // namespace marn::ui::main
