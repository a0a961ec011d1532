#pragma once
// Every way of quitting (the menu, Ctrl+Q, the last window, SIGTERM, the session ending)
// goes through here: running, then quitting (the daemon gets "prepare_quit", then the model
// stops it; the tick goes on meanwhile), then stopped, when the application ends. Open
// transfers are asked about first, except where nobody can answer (a signal, the session).
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "app/kit/model/app_model.h"
#include "app/ui/shell/sleep_guard.h"

class QWidget;

namespace marn::ui::shell {

class QuitCoordinator {
public:
  enum class State { running, asking, quitting, stopped };

  struct Parts {
    kit::model::AppModel& model;
    // The model's service: "prepare_quit" is the one request a window makes itself.
    std::shared_ptr<kit::client::MarnService> service;
    SleepGuard* sleepGuard = nullptr;
    boost::asio::any_io_executor executor;
    // The window the question hangs on (may give none).
    std::function<QWidget*()> window;
    // Ends the application's event loop.
    std::function<void()> exit;
    // Whether keeping on in the background may hide the windows (a status item is seen).
    std::function<bool()> windowsMayHide{};
  };

  explicit QuitCoordinator(Parts parts);
  ~QuitCoordinator();
  QuitCoordinator(const QuitCoordinator&) = delete;
  QuitCoordinator& operator=(const QuitCoordinator&) = delete;

  void request();
  void requestNow();
  State state() const { return *state_; }

private:
  void stop();

  Parts parts_;
  std::shared_ptr<State> state_ = std::make_shared<State>(State::running);
};

}  // namespace marn::ui::shell
