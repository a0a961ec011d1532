#pragma once
// The model's notifications as desktop notifications (org.freedesktop.Notifications over the
// session bus). A notification is named by its kind and subject: posting that name again
// replaces the one the server still shows. Sound is asked for only where someone waits for an
// answer; a click brings the main window forward, on the attention list for "attention".
// The server is asked once what it can do (and again when another server takes the name):
// a body is escaped only for a server that reads markup, and posts wait for that answer.
// Asynchronous calls only; without a notification server nothing is shown and nothing waits.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>

#include "app/kit/model/app_model.h"
#include "app/kit/model/notification.h"

namespace marn::ui::shell {

class Notifier : public QObject, public kit::model::MarnNotifying {
  Q_OBJECT

public:
  struct Hooks {
    // The application is frontmost with its main window shown.
    std::function<bool()> windowInFront;
    std::function<void()> showMain;
  };

  Notifier(QDBusConnection bus, kit::model::AppModel& model, Hooks hooks);

  // Posting starts here (at launch); before it nothing is posted.
  void start();
  bool enabled() const { return enabled_; }
  void post(const kit::model::MarnNotification& notification) override;

  // The name a notification goes by: "attention-<transfer id>".
  static std::string identifier(const kit::model::MarnNotification& notification);

  // Whether the server reads markup in bodies; none until it has answered.
  std::optional<bool> bodyMarkup() const { return bodyMarkup_; }

private Q_SLOTS:
  void actionInvoked(uint id, const QString& action);
  void closed(uint id, uint reason);
  void serverChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
  void askCapabilities();
  void send(const kit::model::MarnNotification& notification);

  QDBusConnection bus_;
  kit::model::AppModel& model_;
  Hooks hooks_;
  bool enabled_ = false;
  // The server's id for each name it still shows.
  std::map<std::string, uint> shown_;
  std::optional<bool> bodyMarkup_;
  // Counts the questions asked: an answer to an older one is dropped.
  int asked_ = 0;
  // Posted before the server said what it reads, in order.
  std::vector<kit::model::MarnNotification> waiting_;
};

}  // namespace marn::ui::shell
