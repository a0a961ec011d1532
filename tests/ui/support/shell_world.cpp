/*
 * Builds the shell with test doubles for its surroundings and takes it down in order. The shell
 * gets its service through a factory that also keeps a pointer here, and its callbacks write to
 * this object's counters.
 */
#include "tests/ui/support/shell_world.h"

#include "app/kit/model/preferences.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {

ShellWorld::ShellWorld(QDBusConnection bus, bool demo, std::optional<shell::WebSite> webSite, QDBusConnection sessionBus)
    : clock_(std::make_shared<async::ManualClock>(async::WallTime(std::chrono::seconds(1795123000)))) {
  uiApplication();
  shell_ = std::make_unique<shell::AppShell>(shell::AppShell::Parts{
      [this, demo](boost::asio::any_io_executor executor, std::shared_ptr<async::Clock> clock) {
        const kit::simulated::FakeMarnService::Timing timing{std::move(executor), std::move(clock)};
        service_ = demo ? kit::simulated::FakeMarnService::demo(timing, false)
                        : kit::simulated::FakeMarnService::make(timing, {}, {}, {}, false, false, true, true);
        return std::static_pointer_cast<kit::client::MarnService>(service_);
      },
      std::make_shared<kit::model::MemoryPreferencesStore>(), clock_, std::move(bus), kit::simulated::FakeMarnService::serviceURL(), "",
      [this] { ++exits_; }, [this](const std::string& folder) { opened_.push_back(folder); }, std::move(webSite),
      shell::ShellClock::over(*clock_), sessionBus, [this] { return trayHost_; }});
}

ShellWorld::~ShellWorld() {
  // A shell that has not stopped yet is asked to quit, and the work this posts runs while shell
  // and service still exist.
  if (shell_->quit().state() != shell::QuitCoordinator::State::stopped) {
    shell_->quit().requestNow();
    settle();
  }
  // The shell goes first: its callbacks use members declared after it, which would otherwise be
  // destroyed before it.
  shell_.reset();
  service_.reset();
  settle();
}

}  // namespace marn::ui::test
