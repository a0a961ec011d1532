// ondrix-marn-preview: the application's real windows on the simulated service and its demo
// world, on real time, with no daemon. For looking at the windows and for screenshots.
#include <QApplication>

#include "app/kit/model/app_model.h"
#include "app/kit/model/preferences.h"
#include "app/kit/simulated/fake_marn_service.h"
#include "app/ui/base/context.h"
#include "app/ui/base/main_thread.h"
#include "app/ui/main/main_window.h"

int main(int argc, char** argv) {
  using namespace marn;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ondrix-marn-preview"));
  int status = 0;
  {
    ui::MainThreadContext thread;
    auto clock = std::make_shared<async::SystemClock>();
    auto service = kit::FakeMarnService::demo({thread.executor(), clock}, true);
    auto preferences = std::make_shared<kit::Preferences>(std::make_shared<kit::MemoryPreferencesStore>());
    auto model = kit::AppModel::make({service, preferences, clock, thread.executor()});
    model->pairingServiceURL = kit::FakeMarnService::serviceURL();
    ui::SettingsRouter router;
    ui::Context context(*model, router);
    {
      ui::MainWindow window(context, {[] { QApplication::quit(); }, {}, [] {}});
      router.bringWindowForward = [&window] {
        window.show();
        window.raise();
        window.activateWindow();
      };
      window.show();
      model->start();
      status = QApplication::exec();
    }
    model->run(model->stop());
    QApplication::processEvents();
  }
  return status;
}
