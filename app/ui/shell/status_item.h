#pragma once
// The status item: a tray icon that follows the model's summary (picture, attention, tooltip),
// animates while bytes move, and carries the status menu. It exists only while the preference
// wants it; the desktop service makes and drops it.
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

#include "app/kit/strings/menu_bar_state.h"
#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"
#include "app/ui/shell/status_menu.h"

class QMenu;
class QSystemTrayIcon;

namespace marn::ui {

class StatusItem : public QObject {
  Q_OBJECT

public:
  struct Hooks {
    StatusMenuActions actions;
    // The desktop asks for still pictures (no timer then).
    std::function<bool()> reduceMotion;
  };

  StatusItem(Context& context, Hooks hooks);
  ~StatusItem() override;

  const kit::MenuBarState& state() const { return state_; }
  int frame() const { return frame_; }
  bool animating() const { return timer_.isActive(); }
  // The key of the picture shown now.
  const std::string& pictureKey() const { return pictureKey_; }
  QSystemTrayIcon& tray() { return *tray_; }
  QMenu& menu() { return *menu_; }
  // One animation step, as the timer takes it.
  void advance();

private:
  void observe();
  void show();
  void setPicture(std::optional<double> phase, bool resting);

  Context& context_;
  Hooks hooks_;
  kit::MenuBarState state_;
  int frame_ = 0;
  std::string pictureKey_;
  QTimer timer_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  Redraw follow_;
  Redraw menuRedraw_;
};

}  // namespace marn::ui
