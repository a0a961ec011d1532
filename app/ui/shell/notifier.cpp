#include "app/ui/shell/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include "app/ui/base/app_variant.h"

namespace marn::ui {

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

bool isRequestKind(kit::MarnNotification::Kind kind) {
  return kind == kit::MarnNotification::Kind::pairingRequest || kind == kit::MarnNotification::Kind::receiveRequest;
}

// Servers read a subset of HTML in bodies: a peer's name stays text.
QString markupEscaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

Notifier::Notifier(QDBusConnection bus, kit::AppModel& model, Hooks hooks)
    : bus_(std::move(bus)), model_(model), hooks_(std::move(hooks)) {}

void Notifier::start() {
  if (enabled_) return;
  enabled_ = true;
  if (!bus_.isConnected()) return;
  bus_.connect(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
  bus_.connect(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
}

std::string Notifier::identifier(const kit::MarnNotification& notification) {
  return std::string(kit::rawValue(notification.kind)) + "-" + notification.subject;
}

void Notifier::post(const kit::MarnNotification& notification) {
  if (!enabled_ || !bus_.isConnected()) return;
  if (isRequestKind(notification.kind) && hooks_.windowInFront && hooks_.windowInFront()) return;

  QString body = markupEscaped(notification.text);
  if (notification.detail && !notification.detail->empty()) body += QLatin1Char('\n') + markupEscaped(*notification.detail);
  QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("ondrix-marn")}};
  if (isRequestKind(notification.kind)) {
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  } else {
    hints.insert(QStringLiteral("suppress-sound"), true);
  }
  const std::string name = identifier(notification);
  const auto earlier = shown_.find(name);
  const uint replaces = earlier == shown_.end() ? 0u : earlier->second;

  QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("Notify"));
  call << QString::fromStdString(AppVariant::name()) << replaces << QString() << QString::fromStdString(AppVariant::name())
       << body << QStringList{QStringLiteral("default"), QString()} << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<uint> reply = *done;
    if (!reply.isError()) shown_[name] = reply.value();
  });
}

void Notifier::actionInvoked(uint id, const QString& action) {
  if (action != QStringLiteral("default")) return;
  for (const auto& [name, shownId] : shown_) {
    if (shownId != id) continue;
    if (hooks_.showMain) hooks_.showMain();
    if (name.starts_with("attention")) model_.section.set(kit::SidebarItem{kit::TransferList::attention});
    return;
  }
}

void Notifier::closed(uint id, uint) {
  std::erase_if(shown_, [id](const auto& entry) { return entry.second == id; });
}

}  // namespace marn::ui
