#pragma once
// Tells the model when the network may have changed: "path" when the interfaces' signature
// (the default route, then each running interface with its addresses) differs from the one
// before, "wake" when logind says the computer woke. The kernel's route messages (links,
// addresses, routes) wake it; the first signature only sets the baseline. It starts once and
// runs for the life of the process.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>

class QSocketNotifier;

namespace marn::ui::shell {

class NetworkWatch : public QObject {
  Q_OBJECT

public:
  using Report = std::function<void(const std::string& reason)>;

  // `systemBus` carries logind's sleep signal (a disconnected one: no wake reports).
  explicit NetworkWatch(QDBusConnection systemBus);
  ~NetworkWatch() override;

  // A second call changes nothing: the first report stays.
  void start(Report report);
  // The network situation now, as compared between two changes.
  static std::string signature();

private Q_SLOTS:
  void prepareForSleep(bool sleeping);

private:
  void readable();
  void changed(std::string signature);

  QDBusConnection systemBus_;
  Report report_;
  int socket_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::optional<std::string> last_;
};

}  // namespace marn::ui::shell
