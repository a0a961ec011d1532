#pragma once
// The status item: a tray icon that follows the model's summary (picture, attention, tooltip)
// and carries the status menu. It exists only while the preference wants it; the desktop
// service makes and drops it. Where a StatusNotifierWatcher takes it (the panels of current
// desktops) it is a StatusNotifierItem with named, panel-tinted still pictures; otherwise it
// is a Qt tray icon (an XEmbed tray) whose pictures animate while bytes move.
#include <functional>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include "app/kit/strings/menu_bar_state.h"
#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"
#include "app/ui/shell/status_menu.h"

class QMenu;
class QSystemTrayIcon;

namespace marn::ui::shell {

class StatusNotifierItem;

class StatusItem : public QObject {
  Q_OBJECT

public:
  struct Hooks {
    StatusMenuActions actions;
    // The desktop asks for still pictures (no timer then).
    std::function<bool()> reduceMotion;
    // The session bus, where a StatusNotifierWatcher may take the item.
    QDBusConnection bus{QStringLiteral("marn-no-bus")};
  };

  StatusItem(base::Context& context, Hooks hooks);
  ~StatusItem() override;

  const kit::strings::MenuBarState& state() const { return state_; }
  int frame() const { return frame_; }
  bool animating() const { return timer_.isActive(); }
  // The key of the picture shown now, in the Qt tray icon.
  const std::string& pictureKey() const { return pictureKey_; }
  // The Qt tray icon; none while a StatusNotifierWatcher holds the item, or until one said
  // it would not.
  QSystemTrayIcon* tray() { return tray_.get(); }
  // The StatusNotifierItem; none without a session bus.
  StatusNotifierItem* notifierItem() { return notifierItem_.get(); }
  QMenu& menu() { return *menu_; }
  // One animation step, as the timer takes it.
  void advance();

private:
  void observe();
  void show();
  // Whether a watcher holds the StatusNotifierItem: the Qt tray icon goes, or comes.
  void useNotifierItem(bool held);
  void setPicture(std::optional<double> phase, bool resting);

  base::Context& context_;
  Hooks hooks_;
  kit::strings::MenuBarState state_;
  int frame_ = 0;
  std::string pictureKey_;
  QTimer timer_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<StatusNotifierItem> notifierItem_;
  base::Redraw follow_;
  base::Redraw menuRedraw_;
};

}  // namespace marn::ui::shell
