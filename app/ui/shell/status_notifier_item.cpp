/*
 * Puts the item and its menu on the session bus and keeps panels told of what it shows. The
 * constructor exports both objects and asks for a bus name; the answer to that leads to the
 * registration with the watcher, whose outcome goes to the registered hook. A new watcher starts
 * the registration again. show() stores what changed and emits a signal for it, the adaptor passes
 * the signal on to the bus, and hosts then read the new values back through the adaptor's
 * properties.
 */
#include "app/ui/shell/status_notifier_item.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QPalette>
#include <QtEndian>

#include <unistd.h>

#include "app/ui/base/app_variant.h"
#include "app/ui/shell/dbus_menu.h"
#include "app/ui/shell/status_item_icon.h"

namespace marn::ui::shell {

// The order of the fields is the wire type, (iiay): two integers and a byte array. The reader
// below must take them in the same order.
QDBusArgument& operator<<(QDBusArgument& out, const SniImage& image) {
  out.beginStructure();
  out << image.width << image.height << image.pixels;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniImage& image) {
  in.beginStructure();
  in >> image.width >> image.height >> image.pixels;
  in.endStructure();
  return in;
}

// The wire type is (sa(iiay)ss); the images go out through the operator for SniImage.
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.images << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.images >> tip.title >> tip.text;
  in.endStructure();
  return in;
}

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// The static local makes this run once however many items are made. It must come before these
// types are sent, since QtDBus cannot marshal an unregistered type.
void registerNotifierItemTypes() {
  static const bool registered = [] {
    // The adaptor's properties name the list by its alias.
    qRegisterMetaType<SniImageList>("marn::ui::shell::SniImageList");
    qDBusRegisterMetaType<SniImage>();
    qDBusRegisterMetaType<SniImageList>();
    qDBusRegisterMetaType<SniToolTip>();
    return true;
  }();
  (void)registered;
}

// The counter keeps two items of one process apart: the first two in process 4242 end in "-4242-1"
// and "-4242-2".
QString notifierItemName() {
  static int made = 0;
  return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++made);
}

// A call to the bus itself, which hands out and takes back names.
QDBusMessage busCall(const QString& method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"), method);
}

// The still picture of a state, for panels that cannot find the named icon.
SniImageList stillPixmaps(const kit::strings::MenuBarState& state, bool attention) {
  // A moving picture is frozen at phase 0.5, the same halfway stroke as the named icon; a still
  // one has no phase.
  const bool moving = state.isMoving();
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  SniImageList images;
  for (const int pixels : {22, 44}) {
    const QImage drawn = StatusItemIcon::draw(state.picture, moving ? std::optional<double>(0.5) : std::nullopt,
                                              attention, false, ink, pixels)
                             .convertToFormat(QImage::Format_ARGB32);
    // Four bytes a pixel: 22 × 22 gives 1936 bytes and 44 × 44 gives 7744. They may start
    // uninitialized because the loops below write each one.
    QByteArray bytes(static_cast<qsizetype>(pixels) * pixels * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<quint32*>(bytes.data());
    for (int y = 0; y < pixels; ++y) {
      const auto* row = reinterpret_cast<const quint32*>(drawn.constScanLine(y));
      // In memory the pixel is a 32-bit number in host order. Big-endian order puts alpha first,
      // so 0xFF102030 becomes the bytes FF 10 20 30 on any machine.
      for (int x = 0; x < pixels; ++x) *out++ = qToBigEndian(row[x]);
    }
    images.push_back({pixels, pixels, bytes});
  }
  return images;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QMenu& menu, Hooks hooks)
    : bus_(std::move(bus)),
      menu_(menu),
      hooks_(std::move(hooks)),
      serviceName_(notifierItemName()),
      themePath_(StatusItemIcon::themePath()),
      dbusMenu_(new DBusMenu(menu, this)) {
  registerNotifierItemTypes();
  // The adaptor is a child of the item: that is how ExportAdaptors finds it, and why nothing here
  // deletes it.
  new StatusNotifierItemAdaptor(this);
  bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAdaptors);
  bus_.registerObject(QString::fromLatin1(DBusMenu::objectPath), dbusMenu_, QDBusConnection::ExportAdaptors);
  auto* watcher = new QDBusServiceWatcher(watcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierItem::watcherChanged);
  // This comes last, so that both objects can already be reached when a watcher learns the name
  // and calls back.
  claimName();
}

StatusNotifierItem::~StatusNotifierItem() {
  bus_.unregisterObject(QString::fromLatin1(objectPath));
  bus_.unregisterObject(QString::fromLatin1(DBusMenu::objectPath));
  // Without this test the bus would be asked to release a name that another connection may hold.
  if (ownsName_) {
    // The watcher drops the item when its name goes; nobody waits for the answer.
    QDBusMessage release = busCall(QStringLiteral("ReleaseName"));
    release << serviceName_;
    bus_.send(release);
  }
}

void StatusNotifierItem::claimName() {
  QDBusMessage call = busCall(QStringLiteral("RequestName"));
  // Not queued behind another owner: the name is ours or the item goes without it.
  call << serviceName_ << 4u;
  // The pending call is a child of the item, so an answer that arrives after the item is destroyed
  // runs no callback.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<uint> reply = *done;
    // The answer 1 means this connection is now the primary owner; other answers, like an error,
    // count as a failure.
    ownsName_ = !reply.isError() && reply.value() == 1;
    if (!ownsName_) return report(false);
    // The watcher is given the name, so registering has to wait until it is owned.
    registerWithWatcher();
  });
}

void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                     watcherService, QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    // True only when the watcher answered without an error; with no watcher on the bus the call
    // fails and the hook hears false.
    report(!done->isError());
  });
}

void StatusNotifierItem::watcherChanged(const QString&, const QString&, const QString& newOwner) {
  // A watcher that starts (or restarts) knows no items yet.
  if (newOwner.isEmpty()) return report(false);
  // If the name is still being asked for, nothing is lost: the answer in claimName registers the
  // item itself.
  if (ownsName_) registerWithWatcher();
}

void StatusNotifierItem::report(bool registered) {
  registered_ = registered;
  if (hooks_.registered) hooks_.registered(registered);
}

// Each field is set before its signal, because a host answers the signal by reading the property.
// The status goes last, so the attention icon is in place when a host hears "NeedsAttention".
void StatusNotifierItem::show(const kit::strings::MenuBarState& state) {
  const QString status = state.attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
  const QString icon = QString::fromStdString(StatusItemIcon::themeName(state.picture, false));
  const QString attentionIcon = QString::fromStdString(StatusItemIcon::themeName(state.picture, true));
  const QString tip = QString::fromStdString(state.tooltip);
  // The icon's name decides, so a change between two pictures of one name, as from sending to
  // receiving, draws and emits nothing. The empty list makes the first call draw.
  if (icon != iconName_ || iconPixmap_.isEmpty()) {
    iconName_ = icon;
    iconPixmap_ = stillPixmaps(state, false);
    Q_EMIT newIcon();
  }
  if (attentionIcon != attentionIconName_ || attentionIconPixmap_.isEmpty()) {
    attentionIconName_ = attentionIcon;
    attentionIconPixmap_ = stillPixmaps(state, true);
    Q_EMIT newAttentionIcon();
  }
  if (tip != toolTip_) {
    toolTip_ = tip;
    Q_EMIT newToolTip();
  }
  if (status != status_) {
    status_ = status;
    Q_EMIT newStatus(status_);
  }
}

// The program's name is the title and the state's tooltip the text below it. The image list stays
// empty, as the icon's name is given.
SniToolTip StatusNotifierItem::toolTip() const {
  return {iconName_, {}, QString::fromStdString(base::AppVariant::name()), toolTip_};
}

void StatusNotifierItem::activate() {
  if (hooks_.activate) hooks_.activate();
}

void StatusNotifierItem::contextMenu(int x, int y) {
  // Hosts that draw no menu of their own ask for ours at the pointer.
  Q_EMIT menu_.aboutToShow();
  // popup() returns at once, where exec() would hold the host's call until the menu closed.
  menu_.popup(QPoint(x, y));
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), item_(item) {
  // Automatic relaying pairs signals of the same name, and these differ in their first letter, so
  // each is connected by hand.
  setAutoRelaySignals(false);
  connect(item, &StatusNotifierItem::newIcon, this, &StatusNotifierItemAdaptor::NewIcon);
  connect(item, &StatusNotifierItem::newAttentionIcon, this, &StatusNotifierItemAdaptor::NewAttentionIcon);
  connect(item, &StatusNotifierItem::newToolTip, this, &StatusNotifierItemAdaptor::NewToolTip);
  connect(item, &StatusNotifierItem::newStatus, this, &StatusNotifierItemAdaptor::NewStatus);
}

QString StatusNotifierItemAdaptor::id() const { return QString::fromStdString(base::AppVariant::desktopName()); }

QString StatusNotifierItemAdaptor::title() const { return QString::fromStdString(base::AppVariant::name()); }

// The path under which the item's constructor exported the menu on the same connection.
QDBusObjectPath StatusNotifierItemAdaptor::menu() const {
  return QDBusObjectPath(QString::fromLatin1(DBusMenu::objectPath));
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y) { item_->contextMenu(x, y); }

// The pointer's position is dropped, as the hook takes none.
void StatusNotifierItemAdaptor::Activate(int, int) { item_->activate(); }

// The slot does nothing but stays, so that a host's call gets an empty reply instead of an
// unknown-method error; the same holds for Scroll.
void StatusNotifierItemAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierItemAdaptor::Scroll(int, const QString&) {}

}  // namespace marn::ui::shell
