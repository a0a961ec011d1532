/*
 * Builds the notifier and the network watch up front but starts neither until launch(). From there
 * the menu bar icon preference flows through preference_ into applyStatusItem(), which makes or
 * drops the status item. The welcome and about windows are made on first request and then kept.
 * All of them draw on parts_, so launch() settles parts_.reduceMotion before the status item is
 * made from it.
 */
#include "app/ui/shell/desktop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "app/ui/shell/about_window.h"
#include "app/ui/shell/network_watch.h"
#include "app/ui/shell/notifier.h"
#include "app/ui/shell/status_item.h"
#include "app/ui/shell/welcome_window.h"

namespace marn::ui::shell {

Desktop::Desktop(Parts parts)
    : parts_(std::move(parts)),
      notifier_(std::make_shared<Notifier>(parts_.sessionBus, parts_.context.model(),
                                           Notifier::Hooks{parts_.windowInFront, parts_.showMain})),
      watch_(std::make_unique<NetworkWatch>(parts_.systemBus)),
      preference_([this] {
        (void)parts_.context.model().preferences().showMenuBarIcon().get();
        // Until launch applyStatusItem() returns before its own read of the preference, so the
        // read above is the one that happens on every run.
        applyStatusItem();
      }) {}

Desktop::~Desktop() {
  // The model was given the notifier too, so its reference is let go before the members are
  // destroyed.
  parts_.context.model().notifier.reset();
  statusItem_.reset();
}

void Desktop::launch() {
  if (launched_) return;
  // Set before preference_.now() below, since applyStatusItem() does nothing while this is false.
  launched_ = true;
  notifier_->start();
  if (parts_.reduceMotion) {
    reduceMotion.set(parts_.reduceMotion());
  } else {
    readMotionSetting();
    // Has to be in place before the status item is made, which is handed parts_.reduceMotion as it
    // stands then.
    parts_.reduceMotion = [this] { return reduceMotion.get(); };
  }
  parts_.context.model().notifier = notifier_;
  // Whoever changes the preference (the quit dialog, the settings page) is followed.
  preference_.now();
  kit::model::AppModel& model = parts_.context.model();
  watch_->start([&model](const std::string& reason) { model.networkChanged(reason); });
}

void Desktop::readMotionSetting() {
  if (!parts_.sessionBus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
  // Owned by an object of ours, so an answer after we are gone is dropped with it.
  auto* watcher = new QDBusPendingCallWatcher(parts_.sessionBus.asyncCall(call), notifier_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *done;
    if (reply.isError()) return;
    // The portal wraps the value in a second variant.
    QVariant value = reply.value().variant();
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // Only a boolean false stills the pictures; true, or a value of another type, leaves motion
    // allowed.
    reduceMotion.set(value.typeId() == QMetaType::Bool && !value.toBool());
  });
}

void Desktop::applyStatusItem() {
  if (!launched_) return;
  const bool wanted = parts_.context.model().preferences().showMenuBarIcon().get();
  // Acts only when the wish and the state differ, so a repeated call does not rebuild an item that
  // is already there.
  if (wanted && !statusItem_) {
    statusItem_ = std::make_unique<StatusItem>(
        parts_.context, StatusItem::Hooks{{parts_.showMain, parts_.quit}, parts_.reduceMotion, parts_.sessionBus});
  } else if (!wanted && statusItem_) {
    statusItem_.reset();
  }
}

void Desktop::showWelcome() {
  if (!welcome_) welcome_ = std::make_unique<WelcomeWindow>(parts_.context, parts_.showMain);
  welcome_->present();
}

void Desktop::showAbout() {
  if (!about_) about_ = std::make_unique<AboutWindow>(parts_.context, parts_.open);
  about_->present();
}

}  // namespace marn::ui::shell
