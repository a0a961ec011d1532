#pragma once
// The simulated world a window test runs in: the simulated service with its demo devices
// and transfers on a manual clock, the real model on the main-thread executor, a settings
// router and the context views are built with. Nothing runs until the test settles: settle()
// processes posted work until none is left, advance() moves the clock in small steps.
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/kit/model/app_model.h"
#include "app/kit/simulated/fake_marn_service.h"
#include "app/ui/base/context.h"
#include "app/ui/base/main_thread.h"
#include "daemon/async/clock.h"

namespace marn::ui::test {

class UiWorld {
public:
  struct Options {
    // The demo world's devices and transfers; false starts with none.
    bool demo = true;
    // Whether the demo transfers play on their own as the clock moves.
    bool autoplay = false;
    // The hostile world (support/hostile_world.h) in place of the demo's.
    bool hostile = false;
  };

  UiWorld();
  explicit UiWorld(Options options);
  ~UiWorld();
  UiWorld(const UiWorld&) = delete;
  UiWorld& operator=(const UiWorld&) = delete;

  // Starts the model and settles until it is ready.
  void start();
  void settle();
// Runs a real event loop for a while: what replies of QtDBus need (they are dispatched only
// from a running loop, not from processEvents). For waits on other processes only.
void runEventLoop(int milliseconds);
  void advance(double seconds);
  // Runs an operation of the model as a window would, and settles.
  void run(boost::asio::awaitable<void> operation);

  kit::model::AppModel& model() { return *model_; }
  kit::simulated::FakeMarnService& service() { return *service_; }
  async::ManualClock& clock() { return *clock_; }
  base::Context& context() { return *context_; }
  base::SettingsRouter& router() { return router_; }
  base::MainThreadContext& thread() { return *thread_; }

private:
  std::unique_ptr<base::MainThreadContext> thread_;
  std::shared_ptr<async::ManualClock> clock_;
  std::shared_ptr<kit::simulated::FakeMarnService> service_;
  std::shared_ptr<kit::model::AppModel> model_;
  base::SettingsRouter router_;
  std::unique_ptr<base::Context> context_;
};

// Processes posted events (the executor's work, redraws, deferred deletes) until none are
// left; fails the test when work keeps coming.
void settle();
// Runs a real event loop for a while: what replies of QtDBus need (they are dispatched only
// from a running loop, not from processEvents). For waits on other processes only.
void runEventLoop(int milliseconds);

}  // namespace marn::ui::test
