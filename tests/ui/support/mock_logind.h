#pragma once
// logind as python3-dbusmock's template plays it, on a private bus of its own (no system bus
// in CI): for the sleep guard. Another of its templates (the notification daemon) is served
// the same way. Both processes are this fixture's children and end with it.
#include <memory>

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace marn::ui::test {

class MockLogind {
public:
  MockLogind(const QString& templateName = QStringLiteral("logind"),
             const QString& serviceName = QStringLiteral("org.freedesktop.login1"));
  ~MockLogind();

  // False when the bus or the mock could not be started (the reason is in `problem`).
  bool ready() const { return ready_; }
  const QString& problem() const { return problem_; }
  QDBusConnection bus() const;
  const QString& address() const { return address_; }
  // The inhibitors logind holds now, as "what/mode" texts.
  QStringList inhibitors() const;
  // Processes the event loop until the inhibitors are `wanted`, for at most five seconds.
  bool waitForInhibitors(const QStringList& wanted) const;

private:
  QProcess daemon_;
  QProcess mock_;
  QString address_;
  QString connection_;
  QString problem_;
  bool ready_ = false;
};

}  // namespace marn::ui::test
