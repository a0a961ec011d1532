#pragma once
// The output channel: every line the daemon writes passes through it to the one writer of
// standard output, in the order the lines were put in.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "daemon/base/json_write.h"
#include "daemon/core/records/events.h"

namespace marn::control {

namespace detail {
struct OutputState;
}

// A producer's handle. Copies count as producers; the writer ends once the channel is
// empty and every handle is gone.
class OutputSender {
public:
  OutputSender() = default;
  explicit OutputSender(std::shared_ptr<detail::OutputState> state);
  OutputSender(const OutputSender& other);
  OutputSender& operator=(const OutputSender& other);
  OutputSender(OutputSender&& other) noexcept;
  OutputSender& operator=(OutputSender&& other) noexcept;
  ~OutputSender();

  // False once the writer has stopped: the line is dropped.
  bool put(json::Value line) const;
  // The event's line, serialised by the writer instead of the producer; an event that does
  // not serialise is left out.
  bool put(records::Event event) const;
  // `line` goes out once `delay` has passed, after the lines put by then, unless
  // withdraw_later() comes first; one such line at a time. A notice for a wait that may never
  // come needs no thread of its own to time it.
  void put_later(json::Value line, std::chrono::milliseconds delay) const;
  void withdraw_later() const;
  // Returns once fewer than kMaxBacklog lines wait, or the writer has stopped. Producers of
  // events wait here, so a reader that falls behind holds them back instead of the lines
  // piling up; responses never wait.
  static constexpr std::size_t kMaxBacklog = 256;
  boost::asio::awaitable<void> room() const;
  void release();

private:
  std::shared_ptr<detail::OutputState> state_;
};

// Writes each value as one compact line with keys in byte order; the lines waiting when the
// writer gets to them go out in one write. Events wait up to a few milliseconds for others to
// share that write; any other line goes at once, with the events ahead of it. A failed write
// (the reader went away) stops it silently.
class OutputWriter {
public:
  // Starts the writer on `fd` (standard output in the daemon) with one sender, which
  // take_sender() hands out.
  explicit OutputWriter(int fd);
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  OutputSender take_sender() { return std::move(first_); }
  // Waits until the writer has ended, at most `limit`; true when it did.
  bool wait_finished(std::chrono::milliseconds limit) const;
  // Waits until the lines put so far have been written or the writer has ended, at most
  // `limit`; true unless the time ran out.
  bool wait_written(std::chrono::milliseconds limit) const;
  // Stops the writer where it stands; queued lines are lost.
  void stop();

private:
  std::shared_ptr<detail::OutputState> state_;
  OutputSender first_;
  std::thread thread_;
};

}  // namespace marn::control
