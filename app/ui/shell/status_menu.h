#pragma once
// The status item's menu, built afresh from the model: up to three current transfers (or a
// status line) as disabled rows, since a panel's menu carries no widgets here, then the
// commands. The caller says what opening the window and quitting mean.
#include <functional>

#include "app/ui/base/context.h"

class QMenu;

namespace marn::ui::shell {

struct StatusMenuActions {
  std::function<void()> showMain;
  std::function<void()> quit;
};

void fillStatusMenu(QMenu& menu, base::Context& context, const StatusMenuActions& actions);

}  // namespace marn::ui::shell
