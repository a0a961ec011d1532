/*
 * Runs a child daemon process for callers on other threads, with one Asio thread doing the
 * process, pipe and timer work. Public calls post to that thread or block on it through onThread;
 * there ClientCore decides what to do and returns a list of effects, which apply carries out. Pipe
 * data, write failures, exits and due timers go back into ClientCore, and the resulting effects
 * pass through apply again. A call that awaits an answer leaves a one-shot sink under a token, and
 * the answer effect with that token resumes it. The destructor empties all this on the thread
 * before stopping it.
 */
#include "app/kit/client/daemon_client.h"

#include <signal.h>

#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "app/kit/client/child_process.h"
#include "daemon/base/system_error.h"

namespace marn::kit::client {

namespace asio = boost::asio;

namespace {

protocol::MarnError clientGone() {
  return {std::string(protocol::MarnError::coreStopped), "the core was stopped", std::nullopt};
}

// One launch's process and pipes. Shared with the operations in flight on them, so a
// handler that runs after the launch was forgotten finds its objects still there.
struct Child {
  // release() gives up each descriptor, so from here on the Asio objects own and close them.
  Child(asio::io_context& io, std::int64_t generation_, ChildProcess process)
      : generation(generation_),
        pid(process.pid),
        pidfd(io, process.pidfd.release()),
        input(io, process.input.release()),
        output(io, process.output.release()),
        error(io, process.error.release()) {}

  const std::int64_t generation;
  // Only reported to callers. Signals and exit collection go through pidfd, because the number can
  // be reused once the process has been collected.
  const pid_t pid;
  asio::posix::stream_descriptor pidfd;
  asio::posix::stream_descriptor input;
  asio::posix::stream_descriptor output;
  asio::posix::stream_descriptor error;
  // Request lines in the order they were made; the front one is being written.
  std::deque<std::pair<std::int64_t, std::string>> queue;
  // True while an async_write is in flight. A second one on the same pipe could interleave its
  // bytes with the first, so write() only queues meanwhile.
  bool writing = false;
  // Once a write failed, every later line fails with the same reason.
  std::optional<std::string> writeError;
  std::array<char, 64 * 1024> outputBuffer{};
  std::array<char, 64 * 1024> errorBuffer{};
  // The launch is dropped from the map once these three are true and the input is closed; they can
  // come true in different orders.
  bool exited = false;
  bool outputDone = false;
  bool errorDone = false;
};

}  // namespace

// The maps, children and timers are used only on the client's thread while it runs, so nothing
// here takes a lock.
struct DaemonClient::Impl {
  explicit Impl(DaemonConfiguration configuration) : core(std::move(configuration)) {}

  void apply(ClientEffects effects);
  void spawn(const effect::Spawn& spawn);
  void write(const effect::Write& write);
  void writeNext(const std::shared_ptr<Child>& child);
  // Standard output (lines, by launch) or standard error (the log), until it ends.
  void read(const std::shared_ptr<Child>& child, bool output);
  void waitExit(const std::shared_ptr<Child>& child);
  void arm(const ClientTimer& timer, double seconds);
  void forgetIfDone(const std::shared_ptr<Child>& child);
  std::shared_ptr<Child> child(std::int64_t generation) const;
  void shutDown();

  // Runs fn on the client's thread and blocks for its result; an exception comes back through the
  // future. On that thread itself, as when a handler asks for the current state, fn runs inline,
  // because waiting there would deadlock.
  template <typename F>
  auto onThread(F fn) -> decltype(fn()) {
    if (thread.get_id() == std::this_thread::get_id()) return fn();
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  static Instant now() { return std::chrono::steady_clock::now(); }

  // Declared first and so destroyed last: the timers, descriptors and children below need their
  // context alive when they go.
  asio::io_context io;
  // Keeps io.run() from returning while no operation is pending, as before the first start.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool decoder{1};
  ClientCore core;
  StateHandler onState;
  EventHandler onEvent;
  // One counter serves all three sink maps, so a token belongs to one call only.
  CallToken nextToken = 1;
  std::map<CallToken, async::OneShot<AnswerOutcome>> requestSinks;
  std::map<CallToken, async::OneShot<ReadyOutcome>> readySinks;
  std::map<CallToken, async::OneShot<bool>> stopSinks;
  std::map<std::int64_t, std::shared_ptr<Child>> children;
  // Keyed by when they were armed: a wait that has already come due stays queued after its
  // timer is dropped or armed again, and must find that it is no longer the one in the map.
  struct ArmedTimer {
    std::uint64_t serial;
    asio::steady_timer timer;
  };
  std::uint64_t nextTimer = 1;
  std::map<std::int64_t, ArmedTimer> requestTimers;
  // Keyed by serial, since nothing disarms these one by one; they stay until they come due or the
  // client shuts down.
  std::map<std::uint64_t, asio::steady_timer> timers;
  std::thread thread;
};

// Carries the effects out in order. Spawn and Write may call back into the core and apply its
// reply at once, so those nested effects finish before the rest of this list.
void DaemonClient::Impl::apply(ClientEffects effects) {
  for (ClientEffect& e : effects) {
    if (auto* s = std::get_if<effect::Spawn>(&e)) {
      spawn(*s);
    } else if (auto* w = std::get_if<effect::Write>(&e)) {
      write(*w);
    } else if (auto* close = std::get_if<effect::CloseInput>(&e)) {
      if (auto c = child(close->generation)) {
        // Closing cancels the write in flight, whose buffer lies in the queue, so it must come
        // before the clear.
        boost::system::error_code ignored;
        c->input.close(ignored);
        c->queue.clear();
        forgetIfDone(c);
      }
    } else if (auto* kill = std::get_if<effect::Kill>(&e)) {
      // After the exit was collected the pidfd is closed and there is no process left to signal.
      if (auto c = child(kill->generation); c && !c->exited) killChild(c->pidfd.native_handle());
    } else if (auto* a = std::get_if<effect::Arm>(&e)) {
      arm(a->timer, a->seconds);
    } else if (auto* d = std::get_if<effect::Disarm>(&e)) {
      // Only request timers can be taken back. A Disarm for another kind does nothing here, and
      // that timer still reaches core.fired when due.
      if (const auto* r = std::get_if<RequestTimer>(&d->timer)) requestTimers.erase(r->id);
    } else if (auto* change = std::get_if<effect::ChangeState>(&e)) {
      if (onState) onState(change->state);
    } else if (auto* event = std::get_if<effect::PassEvent>(&e)) {
      if (onEvent) onEvent(event->name, event->data);
    } else if (auto* answer = std::get_if<effect::Answer>(&e)) {
      // extract takes the sink out before it is set, so a token is answered at most once and an
      // unknown one is ignored.
      if (auto sink = requestSinks.extract(answer->token)) sink.mapped().set(std::move(answer->outcome));
    } else if (auto* ready = std::get_if<effect::AnswerReady>(&e)) {
      if (auto sink = readySinks.extract(ready->token)) sink.mapped().set(std::move(ready->outcome));
    } else if (auto* stopped = std::get_if<effect::AnswerStop>(&e)) {
      if (auto sink = stopSinks.extract(stopped->token)) sink.mapped().set(true);
    }
  }
}

std::shared_ptr<Child> DaemonClient::Impl::child(std::int64_t generation) const {
  auto it = children.find(generation);
  return it == children.end() ? nullptr : it->second;
}

void DaemonClient::Impl::spawn(const effect::Spawn& s) {
  auto process = spawnChild(core.configuration().executable, s.arguments);
  if (!process) {
    apply(core.spawnFailed(s.generation, process.error()));
    return;
  }
  auto c = std::make_shared<Child>(io, s.generation, std::move(*process));
  children.insert_or_assign(s.generation, c);
  // The handlers run on this same thread, so none can run before this method returns: the core
  // hears of the launch before its first output or its exit.
  read(c, true);
  read(c, false);
  waitExit(c);
  apply(core.spawned(s.generation));
}

void DaemonClient::Impl::write(const effect::Write& w) {
  auto c = child(w.generation);
  // A line that cannot be sent is reported as a failed write for its request, so the core can
  // settle it instead of leaving it to time out.
  if (!c || !c->input.is_open() || c->writeError) {
    const std::string reason = c && c->writeError ? *c->writeError : "the pipe is closed";
    apply(core.writeFailed(w.generation, w.requestId, reason));
    return;
  }
  c->queue.emplace_back(w.requestId, w.line);
  if (!c->writing) writeNext(c);
}

// Lines go out one after another without ever blocking the thread: a daemon that stops
// reading holds up only the lines behind, while answers, timers and the stop go on.
void DaemonClient::Impl::writeNext(const std::shared_ptr<Child>& c) {
  if (c->queue.empty() || !c->input.is_open()) {
    c->writing = false;
    return;
  }
  c->writing = true;
  asio::async_write(c->input, asio::buffer(c->queue.front().second),
                    [this, c](const boost::system::error_code& ec, std::size_t) {
                      c->writing = false;
                      // A write can complete just before CloseInput empties the queue, its handler
                      // still waiting to run. Without the is_open test pop_front would then act on
                      // an empty queue.
                      if (ec == asio::error::operation_aborted || !c->input.is_open()) return;
                      if (ec) {
                        c->writeError = system_error_text(ec);
                        // The queue is emptied first because apply may lead back to write(). A new
                        // line then fails at once through writeError and never joins the list
                        // being walked.
                        for (const auto& [id, line] : std::exchange(c->queue, {})) {
                          apply(core.writeFailed(c->generation, id, *c->writeError));
                        }
                        return;
                      }
                      c->queue.pop_front();
                      writeNext(c);
                    });
}

// Keeps one read outstanding per pipe and starts the next only after the bytes were applied, as
// they are a view into the buffer that the next read overwrites. Capturing c keeps that buffer
// alive.
void DaemonClient::Impl::read(const std::shared_ptr<Child>& c, bool output) {
  auto& pipe = output ? c->output : c->error;
  auto& buffer = output ? c->outputBuffer : c->errorBuffer;
  pipe.async_read_some(asio::buffer(buffer), [this, c, output, &buffer](const boost::system::error_code& ec,
                                                                          std::size_t n) {
    if (ec) {
      // End of file, or the client shutting down.
      (output ? c->outputDone : c->errorDone) = true;
      // Nothing can answer a request any more: the launch ends as if it had crashed.
      if (output && ec != asio::error::operation_aborted) apply(core.outputEnded(c->generation));
      forgetIfDone(c);
      return;
    }
    const std::string_view bytes(buffer.data(), n);
    apply(output ? core.output(c->generation, bytes) : core.errorOutput(bytes));
    read(c, output);
  });
}

void DaemonClient::Impl::waitExit(const std::shared_ptr<Child>& c) {
  // A pidfd turns readable when its process ends. If there is still no status to collect, the wait
  // is simply started again.
  c->pidfd.async_wait(asio::posix::descriptor_base::wait_read, [this, c](const boost::system::error_code& ec) {
    if (ec) return;
    const std::optional<int> status = collectExit(c->pidfd.native_handle());
    if (!status) {
      waitExit(c);
      return;
    }
    c->exited = true;
    boost::system::error_code ignored;
    c->pidfd.close(ignored);
    apply(core.ended(c->generation, *status));
    forgetIfDone(c);
  });
}

// Called wherever one of the conditions may have become true, so the last one to do so removes the
// launch. The pointer comparison spares a newer child stored under the same generation.
void DaemonClient::Impl::forgetIfDone(const std::shared_ptr<Child>& c) {
  if (c->exited && c->outputDone && c->errorDone && !c->input.is_open()) {
    auto it = children.find(c->generation);
    if (it != children.end() && it->second == c) children.erase(it);
  }
}

void DaemonClient::Impl::arm(const ClientTimer& timer, double seconds) {
  // Rounded to whole clock ticks: 0.5 seconds is 500,000,000 where the clock counts nanoseconds.
  const auto delay = std::chrono::round<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  auto fire = [this, timer](const boost::system::error_code& ec) {
    if (ec) return;
    apply(core.fired(timer, now()));
  };
  const std::uint64_t serial = nextTimer++;
  if (const auto* r = std::get_if<RequestTimer>(&timer)) {
    // emplace would leave an existing entry in place, so arming again must drop the old timer
    // first.
    requestTimers.erase(r->id);
    auto& armed = requestTimers.emplace(r->id, ArmedTimer{serial, asio::steady_timer(io)}).first->second;
    armed.timer.expires_after(delay);
    armed.timer.async_wait([this, fire, id = r->id, serial](const boost::system::error_code& ec) {
      auto it = requestTimers.find(id);
      // If request 7 is armed as serial 3 and again as serial 4, a late wait from serial 3 finds 4
      // in the map and returns.
      if (ec || it == requestTimers.end() || it->second.serial != serial) return;
      // Removed before firing, because the effects may arm the same request again and that new
      // entry must stay.
      requestTimers.erase(it);
      fire(ec);
    });
    return;
  }
  auto& waiting = timers.emplace(serial, asio::steady_timer(io)).first->second;
  waiting.expires_after(delay);
  waiting.async_wait([this, fire, serial](const boost::system::error_code& ec) {
    if (ec || timers.erase(serial) == 0) return;
    fire(ec);
  });
}

void DaemonClient::Impl::shutDown() {
  for (auto& [generation, c] : children) {
    boost::system::error_code ignored;
    c->input.close(ignored);
    c->output.close(ignored);
    // release() takes the pidfd away from Asio, which would otherwise close it in
    // children.clear(), and passes its ownership on.
    c->error.close(ignored);
    // The daemon is not waited for here, but its exit is still collected when it comes.
    if (!c->exited && c->pidfd.is_open()) reapWhenEnded(UniqueFd(c->pidfd.release()));
  }
  children.clear();
  requestTimers.clear();
  timers.clear();
  // Each map is emptied before its sinks are set, so no token can be found and answered a second
  // time.
  for (auto& [token, sink] : std::exchange(requestSinks, {})) sink.set(clientGone());
  for (auto& [token, sink] : std::exchange(readySinks, {})) sink.set(clientGone());
  for (auto& [token, sink] : std::exchange(stopSinks, {})) sink.set(true);
}

DaemonClient::DaemonClient(DaemonConfiguration configuration)
    : impl_(std::make_shared<Impl>(std::move(configuration))) {
  ::signal(SIGPIPE, SIG_IGN);
  // The raw pointer is enough because the destructor joins the thread before it lets go of impl_.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

DaemonClient::~DaemonClient() {
  // Must come before the stop: onThread waits for a posted task, which a stopped context would not
  // run.
  impl_->onThread([impl = impl_.get()] { impl->shutDown(); });
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
  // Waits for decoding jobs already posted, so their callers are still resumed.
  impl_->decoder.join();
}

// Read directly on the caller's thread, so the core must not change its configuration while the
// client runs.
const DaemonConfiguration& DaemonClient::configuration() const { return impl_->core.configuration(); }

void DaemonClient::setHandlers(StateHandler state, EventHandler event) {
  impl_->onThread([&] {
    impl_->onState = std::move(state);
    impl_->onEvent = std::move(event);
  });
}

DaemonState DaemonClient::currentState() const {
  return impl_->onThread([impl = impl_.get()] { return impl->core.state(); });
}

std::optional<pid_t> DaemonClient::processIdentifier() const {
  return impl_->onThread([impl = impl_.get()]() -> std::optional<pid_t> {
    if (!impl->core.hasProcess()) return std::nullopt;
    auto c = impl->child(impl->core.generation());
    if (!c) return std::nullopt;
    return c->pid;
  });
}

std::vector<std::string> DaemonClient::recentLog() const {
  return impl_->onThread([impl = impl_.get()] { return impl->core.recentLog(); });
}

void DaemonClient::start(std::vector<std::string> extraArguments) {
  asio::post(impl_->io, [impl = impl_.get(), extra = std::move(extraArguments)]() mutable {
    impl->apply(impl->core.start(std::move(extra), Impl::now()));
  });
}

void DaemonClient::expectExitAndRestart() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->core.expectExitAndRestart(); });
}

void DaemonClient::cancelExpectedExit() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->core.cancelExpectedExit(); });
}

asio::awaitable<RequestOutcome> DaemonClient::request(std::string method, protocol::JSONValue::Object params) {
  AnswerOutcome answered = co_await answer(std::move(method), std::move(params));
  // This runs after the caller was resumed, so the tree is built on the caller's executor, unlike
  // the typed request, which decodes on the decoder thread.
  co_return valueTree(answered);
}

asio::awaitable<AnswerOutcome> DaemonClient::answer(std::string method, protocol::JSONValue::Object params) {
  async::OneShot<AnswerOutcome> shot;
  asio::post(impl_->io, [impl = impl_.get(), shot, method = std::move(method), params = std::move(params)]() mutable {
    const CallToken token = impl->nextToken++;
    // Registered before the core sees the request: it may answer within the effects applied next,
    // and an answer without a sink is lost.
    impl->requestSinks.emplace(token, shot);
    impl->apply(impl->core.request(std::move(method), params, token));
  });
  std::optional<AnswerOutcome> outcome = co_await shot.wait();
  if (!outcome) co_return clientGone();
  co_return std::move(*outcome);
}

asio::awaitable<ReadyOutcome> DaemonClient::waitUntilReady() {
  async::OneShot<ReadyOutcome> shot;
  asio::post(impl_->io, [impl = impl_.get(), shot] {
    const CallToken token = impl->nextToken++;
    impl->readySinks.emplace(token, shot);
    impl->apply(impl->core.waitUntilReady(token));
  });
  std::optional<ReadyOutcome> outcome = co_await shot.wait();
  if (!outcome) co_return clientGone();
  co_return std::move(*outcome);
}

asio::awaitable<void> DaemonClient::stop() {
  async::OneShot<bool> shot;
  asio::post(impl_->io, [impl = impl_.get(), shot] {
    const CallToken token = impl->nextToken++;
    impl->stopSinks.emplace(token, shot);
    impl->apply(impl->core.stop(token));
  });
  // The value carries nothing; being resumed is the whole answer, also when the client shuts down
  // first.
  co_await shot.wait();
}

// The locked pointer keeps the decoder alive until the job is posted. done is set only after job
// returns, so the awaiting caller finds the decoded value filled in.
void DaemonClient::decodeOffThread(const std::weak_ptr<Impl>& client, std::function<void()> job,
                                   async::OneShot<bool> done) {
  const std::shared_ptr<Impl> impl = client.lock();
  if (!impl) {
    job();
    done.set(true);
    return;
  }
  asio::post(impl->decoder, [job = std::move(job), done]() mutable {
    job();
    done.set(true);
  });
}

}  // namespace marn::kit::client
