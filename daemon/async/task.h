#pragma once
// Abortable tasks: a coroutine spawned on a strand of its own with a handle to abort it and
// to await its end.

#include "daemon/async/one_shot.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marn::async {

enum class TaskEnd {
  completed,  // the body returned
  aborted,    // abort() stopped it at a wait
  failed,     // the body threw; TaskHandle::failure() says what
};

namespace detail {
struct TaskState;
}

// Copies refer to the same task. Dropping every handle neither aborts nor leaks the task, but
// a failure is kept only for whoever holds one: a task nobody joins belongs to a TaskGroup.
class [[nodiscard]] TaskHandle {
public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // The task stops at its next wait (at once if it is waiting now): that wait throws
  // operation_aborted, and so does every later one, so nothing after it runs unless the
  // body catches it. No effect once the task has ended. Safe from any thread, the task
  // itself included.
  void abort() const;
  bool is_finished() const;
  // Waits for the end; several waiters may join. Cancellable (the task keeps running).
  boost::asio::awaitable<TaskEnd> join() const;
  // The exception text of a failed task, empty otherwise.
  std::string failure() const;

  bool valid() const { return state_ != nullptr; }

private:
  std::shared_ptr<detail::TaskState> state_;
};

// Called on the task's strand as it ends: how, and the exception text when it failed.
using TaskEndHook = std::function<void(TaskEnd, const std::string& failure)>;

// Runs `body` on a new strand of `executor`; its `||` branches and everything it resumes
// share that strand, so the body never runs on two threads at once.
TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body,
                      TaskEndHook on_end = {});

// The owner of tasks that no caller joins: each failure is reported once, as the task ends,
// and the owner's end waits for every task. Safe from any thread.
class TaskGroup {
public:
  using Report = std::function<void(const std::string& failure)>;
  explicit TaskGroup(Report report) : report_(std::move(report)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);
  // Waits for every task spawned so far and for those spawned while it waits.
  boost::asio::awaitable<void> join_all();

private:
  Report report_;
  // Shared by the threads that spawn (the loop, the main thread before it runs) and the joiner.
  std::mutex mu_;
  std::vector<TaskHandle> tasks_;  // finished ones are dropped as new ones come
};

}  // namespace marn::async
