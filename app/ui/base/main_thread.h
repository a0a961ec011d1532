#pragma once
// The model's main executor on Qt's main thread. Work handed to the executor is posted as an
// event to an object living on the main thread and runs there in the event loop. As on an
// io_context, the executor's default (blocking.possibly, what dispatch uses) runs work inline
// when called from work the context is running, and post (blocking.never) always queues:
// Asio's cancellation of a spawned coroutine relies on the inline dispatch. I/O objects and timers need an Asio execution context: the context runs its own
// reactor on a thread of its own, and only their completions come back through the executor,
// so every continuation of the model runs on the main thread.
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>

class QObject;

namespace marn::ui::base {

// One piece of work in flight to the main thread.
class MainThreadJob {
public:
  virtual ~MainThreadJob() = default;
  virtual void run() = 0;
};

class MainThreadExecutor;

// Owns the reactor thread and the object that receives the posted work. Made and destroyed
// on the main thread, after QCoreApplication exists and before it goes; work still posted
// when it goes is dropped without running.
class MainThreadContext {
public:
  MainThreadContext();
  ~MainThreadContext();
  MainThreadContext(const MainThreadContext&) = delete;
  MainThreadContext& operator=(const MainThreadContext&) = delete;

  MainThreadExecutor executor();
  boost::asio::io_context& io() { return io_; }

  void post(std::unique_ptr<MainThreadJob> job);
  // Whether the calling code is work this context is running (on the main thread).
  bool runningHere() const;

private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread reactor_;
  std::unique_ptr<QObject> receiver_;
};

class MainThreadExecutor {
public:
  explicit MainThreadExecutor(MainThreadContext* context, bool possibly = true) noexcept
      : context_(context), possibly_(possibly) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return context_->io(); }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return possibly_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly)
                     : boost::asio::execution::blocking_t(boost::asio::execution::blocking.never);
  }
  MainThreadExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return MainThreadExecutor(context_, false);
  }
  MainThreadExecutor require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
    return MainThreadExecutor(context_, true);
  }

  template <typename Function>
  void execute(Function&& f) const {
    if (possibly_ && context_->runningHere()) {
      std::decay_t<Function> body(std::forward<Function>(f));
      std::move(body)();
      return;
    }
    struct Job final : MainThreadJob {
      explicit Job(std::decay_t<Function> body) : body(std::move(body)) {}
      void run() override { std::move(body)(); }
      std::decay_t<Function> body;
    };
    context_->post(std::make_unique<Job>(std::forward<Function>(f)));
  }

  bool operator==(const MainThreadExecutor& other) const noexcept {
    return context_ == other.context_ && possibly_ == other.possibly_;
  }
  bool operator!=(const MainThreadExecutor& other) const noexcept { return !(*this == other); }

private:
  MainThreadContext* context_;
  bool possibly_;
};

inline MainThreadExecutor MainThreadContext::executor() { return MainThreadExecutor(this); }

// Work posted to the main thread (by executors and redraws) that has not run yet, over all
// contexts: what a test's settle step waits on.
std::size_t pendingMainThreadWork();

namespace detail {
void countMainThreadWork(int delta);
}

}  // namespace marn::ui::base
