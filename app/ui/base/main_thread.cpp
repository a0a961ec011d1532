/*
 * Runs jobs inside Qt's event loop, whichever thread hands them over. post wraps a job in a
 * JobEvent addressed to the context's JobReceiver, whose event handler runs it and marks the
 * context as running meanwhile, which runningHere reports. The count of pending work is shared by
 * all contexts and follows the lifetime of the events.
 */
#include "app/ui/base/main_thread.h"

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace marn::ui::base {

namespace {

std::atomic<std::ptrdiff_t>& mainThreadWork() {
  static std::atomic<std::ptrdiff_t> count{0};
  return count;
}

const QEvent::Type jobEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Destroyed unrun when its receiver goes first: the job's handler is then dropped.
class JobEvent final : public QEvent {
public:
  explicit JobEvent(std::unique_ptr<MainThreadJob> job) : QEvent(jobEventType), job_(std::move(job)) {
    detail::countMainThreadWork(1);
  }
  ~JobEvent() override { detail::countMainThreadWork(-1); }
  void run() {
    // The local frees the job and its handler when run returns, while the event still counts as
    // pending.
    auto job = std::move(job_);
    job->run();
  }

private:
  std::unique_ptr<MainThreadJob> job_;
};

// The context whose work runs on this thread right now, if any.
thread_local const MainThreadContext* runningContext = nullptr;

class JobReceiver final : public QObject {
public:
  explicit JobReceiver(const MainThreadContext* context) : context_(context) {}

  bool event(QEvent* e) override {
    if (e->type() != jobEventType) return QObject::event(e);
    // A job may spin a nested event loop that runs another context's job, so the outer value is
    // kept and put back.
    const MainThreadContext* outer = std::exchange(runningContext, context_);
    static_cast<JobEvent*>(e)->run();
    runningContext = outer;
    return true;
  }

private:
  const MainThreadContext* context_;
};

}  // namespace

void detail::countMainThreadWork(int delta) { mainThreadWork() += delta; }

std::size_t pendingMainThreadWork() { return static_cast<std::size_t>(std::max<std::ptrdiff_t>(mainThreadWork(), 0)); }

MainThreadContext::MainThreadContext()
    : work_(boost::asio::make_work_guard(io_)), receiver_(std::make_unique<JobReceiver>(this)) {
  // Started last, since a completion on this thread may post to the receiver at once.
  reactor_ = std::thread([this] { io_.run(); });
}

MainThreadContext::~MainThreadContext() {
  work_.reset();
  io_.stop();
  // Joined before the receiver goes, because the reactor may still be posting to it.
  reactor_.join();
  // Jobs still queued go with their receiver, unrun.
  receiver_.reset();
}

bool MainThreadContext::runningHere() const { return runningContext == this; }

void MainThreadContext::post(std::unique_ptr<MainThreadJob> job) {
  QCoreApplication::postEvent(receiver_.get(), new JobEvent(std::move(job)));
}

}  // namespace marn::ui::base
