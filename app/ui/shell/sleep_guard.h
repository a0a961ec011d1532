#pragma once
// Keeps the computer from idle-sleeping while bytes move: an "idle" inhibitor taken from
// logind (org.freedesktop.login1.Manager.Inhibit, mode "block"), held as the file descriptor
// logind hands back and released by closing it. Asynchronous calls only, so a hanging bus
// never stalls a window; without a system bus it does nothing. A failed call keeps nothing,
// and the next set(true) (the tick's, a second later) asks again.
#include <optional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace marn::ui::shell {

class SleepGuard : public QObject {
  Q_OBJECT

public:
  explicit SleepGuard(QDBusConnection bus);

  void set(bool wanted);
  bool held() const { return fd_.has_value(); }

private:
  void answered(const QDBusUnixFileDescriptor& fd);

  QDBusConnection bus_;
  bool wanted_ = false;
  bool asking_ = false;
  std::optional<QDBusUnixFileDescriptor> fd_;
};

}  // namespace marn::ui::shell
