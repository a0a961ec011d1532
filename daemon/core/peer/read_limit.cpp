#include "daemon/core/peer/read_limit.h"

#include <string>

#include <boost/asio/post.hpp>

#include "daemon/core/peer/stream_errors.h"

namespace marn::peer {

namespace asio = boost::asio;

// Touched only on the executor the reads run on.
struct ReadLimit::State {
  State(async::Clock& c, std::chrono::nanoseconds l, asio::any_io_executor e)
      : clock(c), limit(l), executor(std::move(e)) {}

  async::Clock& clock;
  const std::chrono::nanoseconds limit;
  const asio::any_io_executor executor;
  quic::Stream* reading = nullptr;  // the stream a read waits on, if one does
  std::string_view label;
  async::MonoTime deadline{};
  std::optional<MarnError> why;  // once set, every read ends with it

  void end(MarnError reason) {
    if (why) return;
    why = std::move(reason);
    if (reading) reading->interrupt_reads();
  }
};

namespace {

// Sleeps until the limit of the read in progress, or a whole limit while none is; a read
// that made no progress by then is ended. Reads that finished meanwhile only move the time.
asio::awaitable<void> watch(std::shared_ptr<ReadLimit::State> state) {
  ReadLimit::State& st = *state;
  for (;;) {
    const async::MonoTime until = st.reading ? st.deadline : st.clock.deadline_after(st.limit);
    co_await st.clock.sleep_until(until);
    if (st.reading && st.deadline <= st.clock.now())
      st.end(MarnError::make(ErrorCode::timeout, "timeout: " + std::string(st.label)));
  }
}

}  // namespace

void ReadLimit::Interrupt::operator()(MarnError why) const {
  if (!state_) return;
  asio::post(state_->executor, [state = state_, why = std::move(why)]() mutable { state->end(std::move(why)); });
}

ReadLimit::ReadLimit(async::Clock& clock, std::chrono::nanoseconds limit, const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(clock, limit, executor)) {}

ReadLimit::~ReadLimit() { watcher_.abort(); }

asio::awaitable<Result<std::size_t>> ReadLimit::read_some(quic::Stream& stream, std::span<std::uint8_t> buffer,
                                                          std::string_view label) {
  State& st = *state_;
  if (st.why) co_return *st.why;
  // Started with the first read: a transfer that never reads keeps no sleeper.
  if (!watcher_.valid()) watcher_ = async::spawn_task(st.executor, watch(state_));
  st.reading = &stream;
  st.label = label;
  st.deadline = st.clock.deadline_after(st.limit);
  auto got = co_await stream.read_some(buffer);
  st.reading = nullptr;
  if (st.why) co_return *st.why;
  if (!got) co_return read_error(std::move(got.error()));
  co_return *got;
}

asio::awaitable<Result<void>> ReadLimit::read_exact(quic::Stream& stream, std::span<std::uint8_t> buffer,
                                                    std::string_view label) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = co_await read_some(stream, buffer.subspan(filled), label);
    if (!got) co_return got.error();
    if (*got == 0) co_return MarnError::protocol("the stream ended early");
    filled += *got;
  }
  co_return Result<void>{};
}

}  // namespace marn::peer
