/*
 * Shows a frameless window under an anchor and brings its ways of closing together in hideEvent.
 * While the popover is visible it filters the whole application's events to catch a press outside
 * it; that press and Esc both end in close. hideEvent then removes the filter and decides whether
 * the dismissed callback runs. openPopover builds a popover without that callback and gives its
 * content a close function instead.
 */
#include "app/ui/base/popover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace marn::ui::base {

Popover::Popover(QWidget* anchor, std::function<void()> dismissed)
    : QFrame(anchor, Qt::Tool | Qt::FramelessWindowHint), anchor_(anchor), dismissed_(std::move(dismissed)) {
  setFrameShape(QFrame::StyledPanel);
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(true);
}

void Popover::open() {
  adjustSize();
  QPoint at = anchor_->mapToGlobal(QPoint(0, anchor_->height()));
  if (const QScreen* screen = anchor_->screen()) {
    const QRect room = screen->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // forbids, when the popover is wider than the room. With room from 0 to 1919, a popover 300
    // wide at 1800 moves to 1619.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
  }
  move(at);
  show();
}

void Popover::closeFromModel() {
  // Set before close, since hideEvent reads it during that call.
  fromModel_ = true;
  close();
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return QFrame::eventFilter(watched, event);
  // A press in a window of the popover's own (a list it opened, a dialog over it) keeps it.
  for (QWidget* at = static_cast<QWidget*>(watched)->window(); at; at = at->parentWidget()) {
    if (at == this) return false;
  }
  // A press anywhere else closes it, and does nothing more: it was meant for the popover.
  close();
  return true;
}

void Popover::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  qApp->installEventFilter(this);
  activateWindow();
  if (focusWidget() == nullptr) focusNextChild();
}

void Popover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    close();
    return;
  }
  QFrame::keyPressEvent(event);
}

void Popover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  qApp->removeEventFilter(this);
  if (fromModel_ || !dismissed_) return;
  // Emptied before the call, so a second hide, even one from inside the callback, finds nothing to
  // run.
  auto dismissed = std::exchange(dismissed_, nullptr);
  dismissed();
}

Popover* openPopover(QWidget* anchor, const PopoverContent& content) {
  auto* popover = new Popover(anchor, nullptr);
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(0, 0, 0, 0);
  // The popover is deleted once closed, and the content may keep its close function longer.
  QPointer<Popover> guard(popover);
  layout->addWidget(content(
      [guard] {
        if (guard) guard->closeFromModel();
      },
      popover));
  popover->open();
  return popover;
}

}  // namespace marn::ui::base
