#include "app/ui/base/sheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTimer>

namespace marn::ui::base {

namespace {

// What a user does to a window: pointer, wheel, keys, touch, drops and context menus.
bool isInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

Sheet::Sheet(QWidget* window) : QDialog(window), window_(window ? window->window() : nullptr) {
  setWindowModality(Qt::NonModal);
  // No close button where the window manager honours the hint; closeEvent holds it anyway.
  setWindowFlag(Qt::WindowCloseButtonHint, false);
}

Sheet::~Sheet() {
  if (guarding_) qApp->removeEventFilter(this);
}

void Sheet::open() {
  setResult(0);
  show();
}

void Sheet::closeFromModel() {
  closing_ = true;
  QDialog::done(QDialog::Accepted);
}

void Sheet::reject() {
  // Esc, the close button and the window system asking: only the model ends a sheet.
  if (closing_) QDialog::reject();
}

bool Sheet::heldBack(const QWidget& widget) const {
  if (!window_ || widget.window() != window_) return false;
  const auto* main = qobject_cast<const QMainWindow*>(window_.data());
  const QWidget* bar = main ? main->menuWidget() : nullptr;
  return !bar || (&widget != bar && !bar->isAncestorOf(&widget));
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
  if (!isInput(event->type()) || !watched->isWidgetType() || !heldBack(*static_cast<QWidget*>(watched))) {
    return QDialog::eventFilter(watched, event);
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // After the press is dropped, as the window system raised the window under it meanwhile.
    QTimer::singleShot(0, this, [this] {
      raise();
      activateWindow();
    });
  }
  return true;
}

void Sheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!guarding_ && window_) {
    qApp->installEventFilter(this);
    guarding_ = true;
  }
}

void Sheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (guarding_) {
    qApp->removeEventFilter(this);
    guarding_ = false;
  }
}

void Sheet::closeEvent(QCloseEvent* event) {
  if (closing_) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
}

void Sheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !closing_) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace marn::ui::base
