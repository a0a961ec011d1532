#pragma once
// The status item as panels of current desktops show one: an org.kde.StatusNotifierItem with
// its menu exported as com.canonical.dbusmenu. It takes a name of its own on the session bus
// and registers with the StatusNotifierWatcher, and again whenever another watcher takes the
// watcher's name. Its picture is a named icon of the icon theme, which the panel tints in its
// own colour (pixmaps in the palette's ink go along for panels that cannot find the name);
// while something waits for the user its status is "NeedsAttention". Asynchronous calls only.
#include <functional>

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>

#include "app/kit/strings/menu_bar_state.h"

class QMenu;

namespace marn::ui::shell {

class DBusMenu;

// A picture as the protocol carries it: ARGB32 pixels in network byte order.
struct SniImage {
  int width = 0;
  int height = 0;
  QByteArray pixels;
};
using SniImageList = QList<SniImage>;
struct SniToolTip {
  QString iconName;
  SniImageList images;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& out, const SniImage& image);
const QDBusArgument& operator>>(const QDBusArgument& in, SniImage& image);
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip);

class StatusNotifierItem : public QObject {
  Q_OBJECT

public:
  struct Hooks {
    // The user clicked the item.
    std::function<void()> activate;
    // A watcher took the item (true), or there is none to take it (false).
    std::function<void(bool)> registered;
  };

  static constexpr const char* objectPath = "/StatusNotifierItem";

  StatusNotifierItem(QDBusConnection bus, QMenu& menu, Hooks hooks);
  ~StatusNotifierItem() override;

  // What the item shows; the host hears of each change.
  void show(const kit::strings::MenuBarState& state);
  bool registered() const { return registered_; }
  // The name it owns on the bus: "org.kde.StatusNotifierItem-<pid>-<n>".
  const QString& serviceName() const { return serviceName_; }

  // Read by the adaptor.
  const QString& status() const { return status_; }
  const QString& iconName() const { return iconName_; }
  const QString& attentionIconName() const { return attentionIconName_; }
  const SniImageList& iconPixmap() const { return iconPixmap_; }
  const SniImageList& attentionIconPixmap() const { return attentionIconPixmap_; }
  SniToolTip toolTip() const;
  const QString& themePath() const { return themePath_; }
  void activate();
  void contextMenu(int x, int y);

Q_SIGNALS:
  void newIcon();
  void newAttentionIcon();
  void newToolTip();
  void newStatus(const QString& status);

private Q_SLOTS:
  void watcherChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
  void claimName();
  void registerWithWatcher();
  void report(bool registered);

  QDBusConnection bus_;
  QMenu& menu_;
  Hooks hooks_;
  QString serviceName_;
  QString themePath_;
  DBusMenu* dbusMenu_;
  bool ownsName_ = false;
  bool registered_ = false;
  QString status_ = QStringLiteral("Active");
  QString iconName_;
  QString attentionIconName_;
  QString toolTip_;
  SniImageList iconPixmap_;
  SniImageList attentionIconPixmap_;
};

// The interface on the bus; what it shows, StatusNotifierItem holds.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ iconThemePath)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(marn::ui::shell::SniImageList IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ overlayIconName)
  Q_PROPERTY(marn::ui::shell::SniImageList OverlayIconPixmap READ overlayIconPixmap)
  Q_PROPERTY(QString AttentionIconName READ attentionIconName)
  Q_PROPERTY(marn::ui::shell::SniImageList AttentionIconPixmap READ attentionIconPixmap)
  Q_PROPERTY(QString AttentionMovieName READ attentionMovieName)
  Q_PROPERTY(marn::ui::shell::SniToolTip ToolTip READ toolTip)

public:
  explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const;
  QString title() const;
  QString status() const { return item_->status(); }
  int windowId() const { return 0; }
  QString iconThemePath() const { return item_->themePath(); }
  QDBusObjectPath menu() const;
  bool itemIsMenu() const { return false; }
  QString iconName() const { return item_->iconName(); }
  SniImageList iconPixmap() const { return item_->iconPixmap(); }
  QString overlayIconName() const { return {}; }
  SniImageList overlayIconPixmap() const { return {}; }
  QString attentionIconName() const { return item_->attentionIconName(); }
  SniImageList attentionIconPixmap() const { return item_->attentionIconPixmap(); }
  QString attentionMovieName() const { return {}; }
  SniToolTip toolTip() const { return item_->toolTip(); }

public Q_SLOTS:
  void ContextMenu(int x, int y);
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

private:
  StatusNotifierItem* item_;
};

}  // namespace marn::ui::shell

Q_DECLARE_METATYPE(marn::ui::shell::SniImage)
Q_DECLARE_METATYPE(marn::ui::shell::SniToolTip)
