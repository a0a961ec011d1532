#include "app/ui/base/popover.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace marn::ui {

Popover::Popover(QWidget* anchor, std::function<void()> dismissed)
    : QFrame(anchor, Qt::Popup), anchor_(anchor), dismissed_(std::move(dismissed)) {
  setFrameShape(QFrame::StyledPanel);
  setAttribute(Qt::WA_DeleteOnClose);
}

void Popover::open() {
  adjustSize();
  QPoint at = anchor_->mapToGlobal(QPoint(0, anchor_->height()));
  if (const QScreen* screen = anchor_->screen()) {
    const QRect room = screen->availableGeometry();
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
  }
  move(at);
  show();
}

void Popover::closeFromModel() {
  fromModel_ = true;
  close();
}

void Popover::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  activateWindow();
  if (focusWidget() == nullptr) focusNextChild();
}

void Popover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  if (fromModel_ || !dismissed_) return;
  auto dismissed = std::exchange(dismissed_, nullptr);
  dismissed();
}

Popover* openPopover(QWidget* anchor, const PopoverContent& content) {
  auto* popover = new Popover(anchor, nullptr);
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(0, 0, 0, 0);
  QPointer<Popover> guard(popover);
  layout->addWidget(content(
      [guard] {
        if (guard) guard->closeFromModel();
      },
      popover));
  popover->open();
  return popover;
}

}  // namespace marn::ui
