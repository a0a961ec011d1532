/*
 * Turns the model's notifications into Notify calls on the session bus and the server's signals
 * into actions on the window and the model. A post goes out at once if the server's markup ability
 * is known; otherwise it waits in a queue that the answer empties. The id returned by each Notify
 * is kept under the notification's name, which lets a later post replace it and a click find its
 * way back. A new server makes those ids void and starts the question over.
 */
#include "app/ui/shell/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

#include <utility>

#include "app/ui/base/app_variant.h"

namespace marn::ui::shell {

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

// These kinds wait for a person's answer: they ask for a sound, and they are not posted while the
// window is in front.
bool isRequestKind(kit::model::MarnNotification::Kind kind) {
  return kind == kit::model::MarnNotification::Kind::pairingRequest || kind == kit::model::MarnNotification::Kind::receiveRequest;
}

// A server that reads markup reads a subset of HTML in bodies: a peer's name stays text.
QString bodyText(const std::string& text, bool markup) {
  const QString plain = QString::fromStdString(text);
  return markup ? plain.toHtmlEscaped() : plain;
}

}  // namespace

Notifier::Notifier(QDBusConnection bus, kit::model::AppModel& model, Hooks hooks)
    : bus_(std::move(bus)), model_(model), hooks_(std::move(hooks)) {}

void Notifier::start() {
  if (enabled_) return;
  enabled_ = true;
  // Without a bus enabled_ still turns true; post() checks the connection itself and drops what it
  // gets.
  if (!bus_.isConnected()) return;
  bus_.connect(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
  bus_.connect(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
  auto* watcher = new QDBusServiceWatcher(notificationsService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &Notifier::serverChanged);
  askCapabilities();
}

void Notifier::serverChanged(const QString&, const QString&, const QString& newOwner) {
  // Another server may read bodies differently; the ids of the old one mean nothing now.
  if (newOwner.isEmpty()) return;
  shown_.clear();
  askCapabilities();
}

void Notifier::askCapabilities() {
  // With no value here, post() queues instead of sending until the new answer is in.
  bodyMarkup_.reset();
  // If question 1 is still open when the server changes, question 2 goes out and asked_ becomes 2.
  // The late answer to 1 then fails the test below, and the queue waits for the answer to 2.
  const int question = ++asked_;
  const QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface,
                                                           QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (question != asked_) return;
    const QDBusPendingReply<QStringList> reply = *done;
    // No answer: plain text is what every server shows as it is.
    bodyMarkup_ = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
    // The exchange empties waiting_ before the first send, so the loop runs over its own list.
    // bodyMarkup_ must be set by then, because send() reads it.
    for (const kit::model::MarnNotification& notification : std::exchange(waiting_, {})) send(notification);
  });
}

std::string Notifier::identifier(const kit::model::MarnNotification& notification) {
  return std::string(kit::protocol::rawValue(notification.kind)) + "-" + notification.subject;
}

void Notifier::post(const kit::model::MarnNotification& notification) {
  if (!enabled_ || !bus_.isConnected()) return;
  // Such a request is dropped here, not queued. Without the hook the window counts as not in
  // front.
  if (isRequestKind(notification.kind) && hooks_.windowInFront && hooks_.windowInFront()) return;
  if (!bodyMarkup_) {
    waiting_.push_back(notification);
    return;
  }
  send(notification);
}

void Notifier::send(const kit::model::MarnNotification& notification) {
  const bool markup = bodyMarkup_.value_or(false);
  QString body = bodyText(notification.text, markup);
  if (notification.detail && !notification.detail->empty()) body += QLatin1Char('\n') + bodyText(*notification.detail, markup);
  const QString desktopName = QString::fromStdString(base::AppVariant::desktopName());
  QVariantMap hints{{QStringLiteral("desktop-entry"), desktopName}};
  if (isRequestKind(notification.kind)) {
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  } else {
    hints.insert(QStringLiteral("suppress-sound"), true);
  }
  const std::string name = identifier(notification);
  const auto earlier = shown_.find(name);
  // Zero asks the server for a new notification; a known id asks it to put this one in that one's
  // place.
  const uint replaces = earlier == shown_.end() ? 0u : earlier->second;

  QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("Notify"));
  // The arguments follow Notify's fixed order: application name, id to replace, icon, summary,
  // body, actions, hints, timeout. Actions come as pairs of key and label, here "default" for a
  // click on the notification itself, with no label. A timeout of -1 leaves the duration to the
  // server.
  call << QString::fromStdString(base::AppVariant::name()) << replaces << desktopName << QString::fromStdString(base::AppVariant::name())
       << body << QStringList{QStringLiteral("default"), QString()} << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // The id is known only once the server replies, so the name is captured by value to file it
  // under. After an error the map stays as it was.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<uint> reply = *done;
    if (!reply.isError()) shown_[name] = reply.value();
  });
}

void Notifier::actionInvoked(uint id, const QString& action) {
  if (action != QStringLiteral("default")) return;
  // The map is keyed by name, so an id has to be searched for; one that is not in it does nothing.
  for (const auto& [name, shownId] : shown_) {
    if (shownId != id) continue;
    if (hooks_.showMain) hooks_.showMain();
    // Relies on identifier() putting the kind's raw value first in the name.
    if (name.starts_with("attention")) model_.section.set(kit::model::SidebarItem{kit::protocol::TransferList::attention});
    return;
  }
}

void Notifier::closed(uint id, uint) {
  // Once the id is forgotten, the next post of that name passes 0 and appears as a new
  // notification.
  std::erase_if(shown_, [id](const auto& entry) { return entry.second == id; });
}

}  // namespace marn::ui::shell
