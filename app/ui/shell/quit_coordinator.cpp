/*
 * Decides whether a quit may go ahead and then carries it out once. A request with open transfers
 * asks first, while requestNow() skips the question; both end in stop(), which spawns a coroutine
 * that prepares the service, stops the model and calls exit. The shared state ties these together:
 * the dialog's callbacks and the coroutine hold it weakly and check it before they act.
 */
#include "app/ui/shell/quit_coordinator.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/ui/shell/quit_dialog.h"

namespace marn::ui::shell {

namespace {

// The model and service are held by shared pointers, so they last until the stop is over. Failures
// in either step are swallowed, and exit runs only if the coordinator's state still exists.
boost::asio::awaitable<void> prepareAndStop(std::shared_ptr<kit::model::AppModel> model,
                                            std::shared_ptr<kit::client::MarnService> service,
                                            std::weak_ptr<QuitCoordinator::State> state, std::function<void()> exit) {
  try {
    co_await service->prepareQuit();
  } catch (const std::exception&) {
    // Never in the way of quitting.
  }
  try {
    co_await model->stop();
  } catch (const std::exception&) {
  }
  if (auto alive = state.lock()) {
    *alive = QuitCoordinator::State::stopped;
    if (exit) exit();
  }
}

}  // namespace

QuitCoordinator::QuitCoordinator(Parts parts) : parts_(std::move(parts)) {}

QuitCoordinator::~QuitCoordinator() = default;

// While asking or quitting, another request is ignored, so there is no second dialog or stop. Once
// stopped, it just calls exit again.
void QuitCoordinator::request() {
  switch (*state_) {
    case State::stopped:
      if (parts_.exit) parts_.exit();
      return;
    case State::asking:
    case State::quitting:
      return;
    case State::running:
      break;
  }
  kit::model::AppModel& model = parts_.model;
  const auto open = static_cast<std::int64_t>(model.openTransferCount());
  if (open == 0) {
    stop();
    return;
  }
  *state_ = State::asking;
  std::weak_ptr<State> state = state_;
  // Only asking goes back to running: requestNow() may have moved on to quitting while the dialog
  // was open, and a late answer must not undo that.
  auto backToRunning = [state] {
    if (auto alive = state.lock(); alive && *alive == State::asking) *alive = State::running;
  };
  QuitDialog::show(
      parts_.window ? parts_.window() : nullptr, static_cast<std::int64_t>(model.activeTransferCount()), open,
      [&model, backToRunning, mayHide = parts_.windowsMayHide] {
        backToRunning();
        QuitDialog::keepRunning(model.preferences(), !mayHide || mayHide());
      },
      [this, state] {
        if (auto alive = state.lock(); alive && *alive == State::asking) stop();
      },
      backToRunning);
}

void QuitCoordinator::requestNow() {
  if (*state_ == State::stopped) {
    if (parts_.exit) parts_.exit();
    return;
  }
  if (*state_ == State::quitting) return;
  stop();
}

void QuitCoordinator::stop() {
  *state_ = State::quitting;
  if (parts_.sleepGuard) parts_.sleepGuard->set(false);
  boost::asio::co_spawn(parts_.executor,
                        prepareAndStop(parts_.model.shared_from_this(), parts_.service, state_, parts_.exit),
                        boost::asio::detached);
}

}  // namespace marn::ui::shell
