#pragma once
// logind as python3-dbusmock's template plays it, on a private bus of its own (no system bus
// in CI): for the sleep guard. Another of its templates (the notification daemon, with the
// template's parameters) is served the same way, and so is a template of the tests' own (the
// status notifier watcher). Both processes are this fixture's children and end with it.
#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QVariantList>

namespace marn::ui::test {

class MockLogind {
public:
  // `parameters`: the template's parameters as a JSON object.
  MockLogind(const QString& templateName = QStringLiteral("logind"),
             const QString& serviceName = QStringLiteral("org.freedesktop.login1"), const QString& parameters = {});
  ~MockLogind();

  // The tests' own template of a StatusNotifierWatcher (support/status_notifier_watcher.py).
  static QString watcherTemplate();

  // Ends the mock and waits until its service name has left the bus.
  void stop();
  // Ends the mock and starts another one of the same template, with these parameters if
  // given: the service name gets a new owner. False when the new one never appeared.
  bool replace(const QString& parameters = {});

  // False when the bus or the mock could not be started (the reason is in `problem`).
  bool ready() const { return ready_; }
  const QString& problem() const { return problem_; }
  QDBusConnection bus() const;
  const QString& address() const { return address_; }
  // The arguments of each call of `method` the mock at `path` had, in order (the mock's log).
  std::vector<QVariantList> methodCalls(const QString& path, const QString& method) const;
  // The inhibitors logind holds now, as "what/mode" texts.
  QStringList inhibitors() const;
  // Processes the event loop until the inhibitors are `wanted`, for at most five seconds.
  bool waitForInhibitors(const QStringList& wanted) const;

private:
  MockLogind(const QString& serviceName, QStringList arguments);
  bool startMock(const QStringList& arguments);

  QString serviceName_;
  QStringList arguments_;
  QProcess daemon_;
  QProcess mock_;
  QString address_;
  QString connection_;
  QString problem_;
  bool ready_ = false;
};

}  // namespace marn::ui::test
