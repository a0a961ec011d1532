/*
 * Runs each coroutine on a strand of its own and follows it through a shared TaskState, kept alive
 * by the completion handler and by the handles. An abort is posted to that strand and cancels the
 * coroutine there. When the body ends, the handler classifies its exception, calls the hook and
 * sets `end`, which lets the joiners go on. TaskGroup builds on this with a locked list of handles
 * and a hook that reports failures.
 */
#include "daemon/async/task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

namespace marn::async {

namespace asio = boost::asio;

namespace detail {

struct TaskState {
  explicit TaskState(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}

  asio::strand<asio::any_io_executor> strand;
  // Touched only on the strand: the signal is not thread-safe, and emitting after the end
  // would reach a finished coroutine.
  asio::cancellation_signal signal;
  bool done = false;
  // Makes a second abort do nothing, and lets classify() tell a requested stop from other
  // cancellations.
  bool abort_requested = false;
  OneShot<TaskEnd> end;
  std::string failure;  // written on the strand before `end` is set
};

}  // namespace detail

namespace {

TaskEnd classify(detail::TaskState& state, const std::exception_ptr& error) {
  if (!error) return TaskEnd::completed;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // Both must hold: operation_aborted without a request, say from a timer the body cancelled
    // itself, is a failure, and so is any other error thrown after an abort.
    if (state.abort_requested && e.code() == asio::error::operation_aborted) return TaskEnd::aborted;
    state.failure = e.what();
  } catch (const std::exception& e) {
    state.failure = e.what();
  } catch (...) {
    state.failure = "unknown exception";
  }
  return TaskEnd::failed;
}

// Takes the state by value, so the coroutine frame keeps it alive even if the handle goes away
// during the wait.
asio::awaitable<TaskEnd> join_on(std::shared_ptr<detail::TaskState> state) {
  auto end = co_await state->end.wait();
  co_return end.value_or(TaskEnd::failed);
}

}  // namespace

void TaskHandle::abort() const {
  if (!state_) return;
  // Always posted: an abort from inside the task lands after it suspends.
  asio::post(state_->strand, [state = state_] {
    if (state->done || state->abort_requested) return;
    state->abort_requested = true;
    state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const { return state_ && state_->end.is_set(); }

asio::awaitable<TaskEnd> TaskHandle::join() const { return join_on(state_); }

std::string TaskHandle::failure() const {
  // The text is read only once `end` is set, since the strand may still be writing it before that.
  if (!state_ || !state_->end.is_set()) return {};
  return state_->failure;
}

TaskHandle spawn_task(const asio::any_io_executor& executor, asio::awaitable<void> body, TaskEndHook on_end) {
  auto state = std::make_shared<detail::TaskState>(executor);
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(
                     state->signal.slot(),
                     asio::bind_executor(state->strand, [state, on_end = std::move(on_end)](std::exception_ptr error) {
                       // Set first, so that an abort still queued on the strand finds the task
                       // over and does not emit.
                       state->done = true;
                       const TaskEnd end = classify(*state, error);
                       if (on_end) on_end(end, state->failure);
                       // Comes last: by the time a joiner wakes, the failure text is written and
                       // the hook has returned.
                       state->end.set(end);
                     })));
  return TaskHandle(state);
}

void TaskGroup::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
  // The hook holds its own copy of the report: a task may end after its group is gone.
  TaskHandle task = spawn_task(executor, std::move(body), [report = report_](TaskEnd end, const std::string& failure) {
    if (end == TaskEnd::failed && report) report(failure);
  });
  std::lock_guard lock(mu_);
  std::erase_if(tasks_, [](const TaskHandle& t) { return t.is_finished(); });
  tasks_.push_back(std::move(task));
}

asio::awaitable<void> TaskGroup::join_all() {
  for (;;) {
    std::vector<TaskHandle> running;
    {
      std::lock_guard lock(mu_);
      std::erase_if(tasks_, [](const TaskHandle& t) { return t.is_finished(); });
      // A copy, so that the lock is not held across co_await and spawn() can go on meanwhile. The
      // next pass picks up what was added, and the loop ends only when a pass finds nothing
      // running.
      running = tasks_;
    }
    if (running.empty()) co_return;
    for (const TaskHandle& task : running) (void)co_await task.join();
  }
}

}  // namespace marn::async
