#include "app/ui/shell/status_item.h"

#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

#include "app/kit/model/menu_bar.h"
#include "app/ui/shell/status_item_icon.h"
#include "app/ui/shell/status_notifier_item.h"

namespace marn::ui::shell {

namespace {
constexpr int frameMilliseconds = 90;
constexpr int frames = 24;
constexpr int travellingFrames = 12;
}  // namespace

StatusItem::StatusItem(base::Context& context, Hooks hooks)
    : context_(context),
      hooks_(std::move(hooks)),
      state_(kit::model::menuBarState(context.model())),
      menu_(std::make_unique<QMenu>()),
      follow_([this] { observe(); }),
      menuRedraw_([this] { fillStatusMenu(*menu_, context_, hooks_.actions); }) {
  timer_.setInterval(frameMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &StatusItem::advance);
  menu_->setObjectName(QStringLiteral("status-menu"));
  // Built again just before it opens, and whenever what it shows changed while it was
  // closed: a panel that shows the menu without asking first still gets a current one.
  connect(menu_.get(), &QMenu::aboutToShow, this, [this] { fillStatusMenu(*menu_, context_, hooks_.actions); });
  if (hooks_.bus.isConnected()) {
    notifierItem_ = std::make_unique<StatusNotifierItem>(
        hooks_.bus, *menu_,
        StatusNotifierItem::Hooks{hooks_.actions.showMain, [this](bool held) { useNotifierItem(held); }});
  } else {
    useNotifierItem(false);
  }
  show();
  follow_.now();
  menuRedraw_.now();
}

StatusItem::~StatusItem() {
  timer_.stop();
  if (tray_) tray_->hide();
}

void StatusItem::useNotifierItem(bool held) {
  if (held) {
    timer_.stop();
    tray_.reset();
    return;
  }
  if (tray_) return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setContextMenu(menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && hooks_.actions.showMain) hooks_.actions.showMain();
  });
  pictureKey_.clear();
  show();
  tray_->show();
}

void StatusItem::observe() {
  kit::strings::MenuBarState now = kit::model::menuBarState(context_.model());
  if (now == state_) return;
  state_ = std::move(now);
  show();
}

void StatusItem::show() {
  // The item's host reads it whenever it likes; the tray icon is drawn only while it shows.
  if (notifierItem_) notifierItem_->show(state_);
  if (!tray_) {
    timer_.stop();
    return;
  }
  tray_->setToolTip(QString::fromStdString(state_.tooltip));
  const bool reduce = hooks_.reduceMotion && hooks_.reduceMotion();
  if (!state_.isMoving() || reduce) {
    timer_.stop();
    setPicture(state_.isMoving() ? std::optional<double>(0.5) : std::nullopt, false);
    return;
  }
  if (timer_.isActive()) return;
  frame_ = 0;
  timer_.start();
  advance();
}

void StatusItem::advance() {
  frame_ = (frame_ + 1) % frames;
  if (frame_ < travellingFrames) {
    setPicture(frame_ / 11.0, false);
  } else {
    setPicture(std::nullopt, true);
  }
}

void StatusItem::setPicture(std::optional<double> phase, bool resting) {
  if (!tray_) return;
  std::string key = StatusItemIcon::key(state_.picture, phase, state_.attention, resting);
  // The resting half of a cycle is one picture: the panel is not sent it twelve times.
  if (key == pictureKey_) return;
  pictureKey_ = std::move(key);
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  tray_->setIcon(StatusItemIcon::image(state_.picture, phase, state_.attention, resting, ink));
}

}  // namespace marn::ui::shell
