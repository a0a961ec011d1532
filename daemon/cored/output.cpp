#include "daemon/cored/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "daemon/async/notify.h"
#include "daemon/core/records/queue_lines.h"
#include "daemon/core/records/transfer_lines.h"

namespace marn::control {

namespace detail {

struct OutputState {
  // Shared by the writer thread and its senders: the main thread, the event loop's forwarder.
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::variant<json::Value, records::Event>> lines;
  std::optional<json::Value> later;  // the line of put_later, until it is due or withdrawn
  std::chrono::steady_clock::time_point later_due;
  std::size_t senders = 0;
  bool stopped = false;   // the writer takes nothing more
  bool idle = false;      // the writer waits for a first line
  bool urgent = false;    // a line that is not an event waits: the batch goes without gathering
  bool writing = false;   // the writer holds lines taken from `lines` that are not out yet
  bool finished = false;  // the writer thread has ended
  async::Notify room;     // the backlog fell below its bound, or the writer stopped
};

}  // namespace detail

namespace {

// How long a stopped writer may take to finish the line it is writing.
constexpr std::chrono::milliseconds kStuckWriterWait{100};
// Events wait this long after the first of them for others to share their write, unless this
// many are waiting by then: a transfer of many small files announces itself once a file, and a
// write and a wake of the writer for each line cost more than the lines themselves. Anything
// else (a response, a line put for later) takes the waiting events along at once.
constexpr std::chrono::milliseconds kGather{2};
constexpr std::size_t kGatherLines = 64;

void add_sender(const std::shared_ptr<detail::OutputState>& state) {
  if (!state) return;
  std::lock_guard lock(state->mu);
  ++state->senders;
}

void drop_sender(const std::shared_ptr<detail::OutputState>& state) {
  if (!state) return;
  std::lock_guard lock(state->mu);
  if (--state->senders == 0) state->changed.notify_all();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The lines made from the parts of the writer's last line of their kind that did not change.
struct KeptLines {
  records::TransferLines transfers;
  records::QueueLines queue;
};

// An event's line; a transfer's is made from the members of its last line that did not change,
// a queue listing from the jobs of the last one that did not.
std::optional<std::string> event_text(records::Event& event, KeptLines& kept) {
  Result<std::string> line = [&] {
    if (auto* updated = std::get_if<records::TransferUpdated>(&event.payload)) {
      return kept.transfers.line(std::move(updated->transfer));
    }
    if (auto* changed = std::get_if<records::QueueChanged>(&event.payload)) {
      return kept.queue.line(std::move(changed->jobs));
    }
    return records::event_line(event);
  }();
  if (!line) return std::nullopt;
  return std::move(line).value();
}

void run_writer(const std::shared_ptr<detail::OutputState>& state, int fd) {
  std::string text;  // reused from batch to batch
  KeptLines kept;
  std::optional<std::chrono::steady_clock::time_point> gather_until;
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->later && std::chrono::steady_clock::now() >= state->later_due) {
      state->lines.emplace_back(std::move(*state->later));
      state->later.reset();
      state->urgent = true;
    }
    if (!state->stopped && state->lines.empty() && state->senders > 0) {
      state->idle = true;
      if (state->later)
        (void)state->changed.wait_until(lock, state->later_due);
      else
        state->changed.wait(lock);
      state->idle = false;
      continue;
    }
    if (state->stopped || state->lines.empty()) break;
    if (!state->urgent && state->senders > 0 && state->lines.size() < kGatherLines) {
      const auto now = std::chrono::steady_clock::now();
      if (!gather_until) gather_until = now + kGather;
      if (now < *gather_until) {
        const auto until = state->later ? std::min(*gather_until, state->later_due) : *gather_until;
        (void)state->changed.wait_until(lock, until);
        continue;
      }
    }
    gather_until.reset();
    state->urgent = false;
    // The lines waiting together go out in one write: a burst of events costs one system
    // call, not one each.
    std::deque<std::variant<json::Value, records::Event>> taken;
    taken.swap(state->lines);
    state->writing = true;
    if (taken.size() >= OutputSender::kMaxBacklog) state->room.notify_all();
    lock.unlock();
    text.clear();
    bool whole = true;
    for (auto& line : taken) {
      if (auto* event = std::get_if<records::Event>(&line)) {
        if (auto one = event_text(*event, kept)) {
          text += *one;
          text += '\n';
        }
        continue;
      }
      // Every value the daemon builds is valid UTF-8, so writing cannot fail here.
      auto one = json::write_sorted(std::get<json::Value>(line));
      if (!one) {
        whole = false;
        break;
      }
      text += *one;
      text += '\n';
    }
    const bool written = write_all(fd, text) && whole;
    lock.lock();
    state->writing = false;
    state->changed.notify_all();
    if (!written) break;
  }
  state->stopped = true;
  state->lines.clear();
  state->finished = true;
  state->changed.notify_all();
  state->room.notify_all();
}

}  // namespace

OutputSender::OutputSender(std::shared_ptr<detail::OutputState> state) : state_(std::move(state)) {
  add_sender(state_);
}
OutputSender::OutputSender(const OutputSender& other) : state_(other.state_) { add_sender(state_); }
OutputSender& OutputSender::operator=(const OutputSender& other) {
  if (this != &other) {
    release();
    state_ = other.state_;
    add_sender(state_);
  }
  return *this;
}
OutputSender::OutputSender(OutputSender&& other) noexcept : state_(std::move(other.state_)) {}
OutputSender& OutputSender::operator=(OutputSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}
OutputSender::~OutputSender() { release(); }

void OutputSender::release() {
  drop_sender(state_);
  state_.reset();
}

namespace {

// An event wakes the writer only when it waits for a first line or the gathered ones fill a
// write; while it gathers, its own timeout ends the wait.
template <class Line>
bool put_line(const std::shared_ptr<detail::OutputState>& state, Line line, bool urgent) {
  if (!state) return false;
  std::lock_guard lock(state->mu);
  if (state->stopped) return false;
  state->lines.emplace_back(std::move(line));
  if (urgent) state->urgent = true;
  if (urgent || state->idle || state->lines.size() >= kGatherLines) state->changed.notify_all();
  return true;
}

}  // namespace

bool OutputSender::put(json::Value line) const { return put_line(state_, std::move(line), true); }

bool OutputSender::put(records::Event event) const { return put_line(state_, std::move(event), false); }

void OutputSender::put_later(json::Value line, std::chrono::milliseconds delay) const {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->later = std::move(line);
  state_->later_due = std::chrono::steady_clock::now() + delay;
  state_->changed.notify_all();
}

void OutputSender::withdraw_later() const {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->later.reset();
}

boost::asio::awaitable<void> OutputSender::room() const {
  if (!state_) co_return;
  for (;;) {
    const auto ticket = state_->room.listen();
    {
      std::lock_guard lock(state_->mu);
      if (state_->stopped || state_->lines.size() < kMaxBacklog) break;
    }
    co_await state_->room.wait(ticket);
  }
}

OutputWriter::OutputWriter(int fd)
    : state_(std::make_shared<detail::OutputState>()),
      first_(state_),
      thread_([state = state_, fd] { run_writer(state, fd); }) {}

OutputWriter::~OutputWriter() {
  stop();
  if (!thread_.joinable()) return;
  // A writer held in a write by a reader that stops reading cannot be joined; it holds only
  // its own state and ends with the process.
  if (wait_finished(kStuckWriterWait))
    thread_.join();
  else
    thread_.detach();
}

bool OutputWriter::wait_finished(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, limit, [&] { return state_->finished; });
}

bool OutputWriter::wait_written(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, limit,
                                  [&] { return state_->finished || (state_->lines.empty() && !state_->writing); });
}

void OutputWriter::stop() {
  std::lock_guard lock(state_->mu);
  state_->stopped = true;
  state_->changed.notify_all();
  state_->room.notify_all();
}

}  // namespace marn::control
