/*
 * Holds a logind idle inhibitor for as long as set() last asked for one. The request is
 * asynchronous, so the wish, the call under way and the descriptor held are tracked apart, and the
 * answer is checked against the wish when it arrives.
 */
#include "app/ui/shell/sleep_guard.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/app_variant.h"

namespace marn::ui::shell {

SleepGuard::SleepGuard(QDBusConnection bus) : bus_(std::move(bus)) {}

void SleepGuard::set(bool wanted) {
  wanted_ = wanted;
  if (!wanted) {
    // Closing our copy of the descriptor ends the inhibitor.
    fd_.reset();
    return;
  }
  // Makes repeated set(true) calls cheap: one descriptor or one call at a time. After set(true),
  // set(false), set(true) in quick succession, the first call's answer still serves.
  if (fd_ || asking_ || !bus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("idle") << QString::fromStdString(base::AppVariant::name())
       << QString::fromStdString(kit::strings::L10n::powerReason()) << QStringLiteral("block");
  asking_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    // Cleared before the error check, so a failed call does not block the next attempt.
    asking_ = false;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
    if (reply.isError() || !reply.value().isValid()) return;
    answered(reply.value());
  });
}

void SleepGuard::answered(const QDBusUnixFileDescriptor& fd) {
  // Released while the call was on its way: the descriptor goes at once.
  if (!wanted_) return;
  // The stored copy keeps the descriptor open after the reply is gone.
  fd_ = fd;
}

}  // namespace marn::ui::shell
