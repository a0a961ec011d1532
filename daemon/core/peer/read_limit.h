#pragma once
// Reads from a peer under one time limit shared by a whole transfer: each read starts its
// own limit, but a read costs a read. No race and no timer per read: one watcher task
// sleeps until the limit of the read in progress and ends that read, without cancelling
// it, when the limit ran out or when the transfer learned elsewhere why it ends.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/async/clock.h"
#include "daemon/async/task.h"
#include "daemon/common/result.h"
#include "daemon/quic/stream.h"

namespace marn::peer {

class ReadLimit {
public:
  struct State;

  // Ends the reads of a ReadLimit from another task; copies share it. Safe after the limit
  // is gone.
  class Interrupt {
  public:
    Interrupt() = default;
    explicit Interrupt(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // The read in progress, and every later one, ends with `why` (the first reason stays).
    void operator()(MarnError why) const;

  private:
    std::shared_ptr<State> state_;
  };

  // Reads run on `executor`, as does the watcher (started with the first read). The clock
  // must outlive the limit.
  ReadLimit(async::Clock& clock, std::chrono::nanoseconds limit, const boost::asio::any_io_executor& executor);
  ~ReadLimit();
  ReadLimit(const ReadLimit&) = delete;
  ReadLimit& operator=(const ReadLimit&) = delete;

  // Up to buffer.size() bytes, 0 at the end of the stream. A read that waited longer than
  // the limit ends with "timeout" "timeout: {label}"; `label` must outlive the read.
  boost::asio::awaitable<Result<std::size_t>> read_some(quic::Stream& stream, std::span<std::uint8_t> buffer,
                                                        std::string_view label);
  // Fills the buffer, each wait with its own limit; a stream that ends first is
  // "the stream ended early".
  boost::asio::awaitable<Result<void>> read_exact(quic::Stream& stream, std::span<std::uint8_t> buffer,
                                                  std::string_view label);

  Interrupt interrupt() const { return Interrupt(state_); }

private:
  std::shared_ptr<State> state_;
  async::TaskHandle watcher_;
};

}  // namespace marn::peer
