// marn-bench-ui: the application's windows on time.
//  1. Launch to the main window shown: from the shell's construction (service, model,
//     window) to the window exposed on the display, with the real marn-cored as the service
//     and, separately, to the daemon ready.
//  2. The longest the Qt main thread is busy at once (one event handled, with all it runs)
//     while the simulated service plays 20 transfers at the same time, for ten seconds: in wall
//     time, and in the main thread's CPU time, which other processes' load does not inflate.
// Run under xvfb-run (or on a desktop): marn-bench-ui <marn-cored>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/model/preferences.h"
#include "app/kit/simulated/fake_marn_service.h"
#include "app/ui/shell/app_shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The main thread's own CPU time: on a machine busy with other work the wall time of an event
// also counts the time the thread waited for a core.
double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times every event the application handles at the outermost level.
class TimedApplication final : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadMilliseconds();
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    if (measuring) {
      longest = std::max(longest, millisecondsSince(start));
      longestCPU = std::max(longestCPU, threadMilliseconds() - cpuStart);
    }
    return handled;
  }

  bool measuring = false;
  double longest = 0;
  double longestCPU = 0;

private:
  int depth_ = 0;
};

void runFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace marn;
  if (argc < 2) {
    std::fprintf(stderr, "usage: marn-bench-ui <marn-cored>\n");
    return 2;
  }
  const std::string cored = argv[1];
  TimedApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  // 1. Launch to the window shown, five times.
  for (int round = 0; round < 5; ++round) {
    QTemporaryDir data;
    const Clock::time_point start = Clock::now();
    kit::client::DaemonConfiguration configuration(cored, data.path().toStdString(), kit::client::DaemonConfiguration::KeyStore::file);
    configuration.bind = "127.0.0.1:0";
    ui::shell::AppShell shell({[configuration](boost::asio::any_io_executor, std::shared_ptr<async::Clock>)
                            -> std::shared_ptr<kit::client::MarnService> {
                          return std::make_shared<kit::client::DaemonMarnService>(configuration);
                        },
                        std::make_shared<kit::model::MemoryPreferencesStore>(), std::make_shared<async::SystemClock>(),
                        QDBusConnection(QStringLiteral("none")), std::nullopt, "", [] {}, [](const std::string&) {}});
    shell.launch();
    const bool exposed = QTest::qWaitForWindowExposed(&shell.window(), 5000);
    const double shown = millisecondsSince(start);
    const QDeadlineTimer deadline(30000);
    while (!shell.model().phase.get().isReady() && !deadline.hasExpired()) runFor(2);
    const double ready = millisecondsSince(start);
    std::printf("launch %d: window shown %s after %.1f ms, daemon ready after %.1f ms\n", round + 1,
                exposed ? "" : "(not exposed)", shown, ready);
    shell.quit().requestNow();
    const QDeadlineTimer stopping(30000);
    while (shell.quit().state() != ui::shell::QuitCoordinator::State::stopped && !stopping.hasExpired()) runFor(5);
  }

  // 2. Twenty transfers at once on the simulated service, in real time.
  {
    std::shared_ptr<kit::simulated::FakeMarnService> service;
    ui::shell::AppShell shell({[&service](boost::asio::any_io_executor executor, std::shared_ptr<async::Clock> clock)
                            -> std::shared_ptr<kit::client::MarnService> {
                          service = kit::simulated::FakeMarnService::demo({std::move(executor), std::move(clock)}, true);
                          return service;
                        },
                        std::make_shared<kit::model::MemoryPreferencesStore>(), std::make_shared<async::SystemClock>(),
                        QDBusConnection(QStringLiteral("none")), kit::simulated::FakeMarnService::serviceURL(), "", [] {},
                        [](const std::string&) {}});
    shell.launch();
    QTest::qWaitForWindowExposed(&shell.window(), 5000);
    const QDeadlineTimer deadline(10000);
    while (!shell.model().phase.get().isReady() && !deadline.hasExpired()) runFor(5);
    const std::vector<kit::protocol::TrustedDevice> devices = shell.model().devices.get();
    if (devices.empty()) {
      std::fprintf(stderr, "the demo world has no devices\n");
      return 1;
    }
    shell.model().section.set({kit::model::SidebarItem::Transfers{}});
    const double cpuBefore = threadMilliseconds();
    app.measuring = true;
    for (int i = 0; i < 20; ++i) {
      std::vector<std::string> paths{"/etc/hostname"};
      shell.model().run(shell.model().send(paths, {devices[static_cast<std::size_t>(i) % devices.size()].deviceId}));
    }
    runFor(10000);
    app.measuring = false;
    std::printf("20 transfers: %zu in the model, longest main-thread busy time %.2f ms (its CPU %.2f ms at most), "
                "main thread's CPU over the 10 s %.0f ms\n",
                shell.model().transfers.get().size(), app.longest, app.longestCPU, threadMilliseconds() - cpuBefore);
    shell.quit().requestNow();
    const QDeadlineTimer stopping(10000);
    while (shell.quit().state() != ui::shell::QuitCoordinator::State::stopped && !stopping.hasExpired()) runFor(5);
  }
  return 0;
}
