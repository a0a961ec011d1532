// ondrix-marn-preview: the application's real windows and shell on the simulated service
// and its demo world, on real time, with no daemon. For looking at the windows.
#include <QApplication>
#include <QDBusConnection>

#include "app/kit/model/preferences.h"
#include "app/kit/simulated/fake_marn_service.h"
#include "app/ui/shell/app_shell.h"

int main(int argc, char** argv) {
  using namespace marn;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ondrix-marn-preview"));
  int status = 0;
  {
    ui::shell::AppShell shell({
        [](boost::asio::any_io_executor executor, std::shared_ptr<async::Clock> clock) -> std::shared_ptr<kit::client::MarnService> {
          return kit::simulated::FakeMarnService::demo({std::move(executor), std::move(clock)}, true);
        },
        std::make_shared<kit::model::MemoryPreferencesStore>(),
        std::make_shared<async::SystemClock>(),
        QDBusConnection(QStringLiteral("none")),
        kit::simulated::FakeMarnService::serviceURL(),
    });
    shell.launch();
    status = QApplication::exec();
  }
  return status;
}
