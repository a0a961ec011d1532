/*
 * Filters the target's drag events and turns them into hover and drop callbacks. The target owns
 * the filter. A drag is judged on entry by the paths it would yield, and the paths are read afresh
 * on the drop.
 */
#include "app/ui/widgets/file_drop.h"

#include <QDropEvent>
#include <QWidget>

#include "app/ui/widgets/dropped_paths.h"

namespace marn::ui::widgets {

FileDrop::FileDrop(QWidget* target, std::function<void(bool)> hover,
                   std::function<void(std::vector<std::string>)> dropped)
    : QObject(target), hover_(std::move(hover)), dropped_(std::move(dropped)) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

bool FileDrop::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      if (droppedPaths(enter->mimeData()).empty()) {
        enter->ignore();
        return true;
      }
      enter->acceptProposedAction();
      hover_(true);
      return true;
    }
    // Moves follow only an accepted entry, so the paths are not checked again here.
    case QEvent::DragMove: static_cast<QDragMoveEvent*>(event)->acceptProposedAction(); return true;
    case QEvent::DragLeave: hover_(false); return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Qt sends no DragLeave after a drop, so the hover has to end here, even when the drop is
      // then refused.
      hover_(false);
      std::vector<std::string> paths = droppedPaths(drop->mimeData());
      if (paths.empty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      dropped_(std::move(paths));
      return true;
    }
    default: return false;
  }
}

}  // namespace marn::ui::widgets
