#include "daemon/core/pairing/final_channel.h"

#include <utility>

#include "daemon/async/async_mutex.h"
#include "daemon/async/race.h"
#include "daemon/async/within.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"

namespace marn::pairing {

struct SharedSendHalf {
  async::AsyncMutex mu;
  quic::Stream stream;
};

namespace {

class QuicFinalSender final : public FinalSender {
public:
  explicit QuicFinalSender(std::shared_ptr<SharedSendHalf> half) : half_(std::move(half)) {}

  boost::asio::awaitable<Result<void>> send(FinalMsg message) override {
    auto guard = co_await half_->mu.lock();
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    const wire::Msg msg = msg_of(message);
    co_return co_await peer::write_msg(half_->stream, msg);
  }

private:
  std::shared_ptr<SharedSendHalf> half_;
};

// How long the other side's close may follow the end of its stream: it closes once this side
// has acknowledged that end.
constexpr std::chrono::seconds kCloseAfterEnd{3};

class QuicFinalReceiver final : public FinalReceiver {
public:
  QuicFinalReceiver(quic::Stream stream, quic::Connection connection, async::Clock& clock)
      : stream_(std::move(stream)), connection_(std::move(connection)), clock_(clock) {}

  boost::asio::awaitable<Result<FinalMsg>> recv() override {
    auto msg = co_await peer::read_msg(stream_);
    if (msg) co_return final_msg_of(*msg);
    if (peer::ended_early(msg.error())) {
      auto close = co_await async::within(clock_, kCloseAfterEnd, connection_.closed());
      if (close && close->kind == quic::CloseKind::peer_application)
        co_return peer::connection_error(std::move(*close));
    }
    co_return std::move(msg).error();
  }

private:
  quic::Stream stream_;
  quic::Connection connection_;
  async::Clock& clock_;
};

}  // namespace

wire::Msg msg_of(const FinalMsg& message) {
  return std::visit([](const auto& kind) { return wire::Msg(kind); }, message);
}

Result<FinalMsg> final_msg_of(const wire::Msg& msg) {
  if (const auto* m = msg.get<wire::msg::Decision>()) return FinalMsg(*m);
  if (const auto* m = msg.get<wire::msg::Confirm>()) return FinalMsg(*m);
  if (const auto* m = msg.get<wire::msg::PairCancel>()) return FinalMsg(*m);
  if (const auto* m = msg.get<wire::msg::PairGuest>()) return FinalMsg(*m);
  if (const auto* e = msg.get<wire::msg::Error>()) return MarnError::make(e->code, e->message);
  return MarnError::protocol("unexpected pairing message");
}

boost::asio::awaitable<void> FinalStreamEnd::flush(async::Clock& clock, std::chrono::nanoseconds limit) const {
  auto guard = co_await half_->mu.lock();
  if (!half_->stream.finish()) co_return;
  // Acknowledged to its end, or stopped by the peer: either way the peer is done with it.
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  async::StopSignal never;
  co_await async::race(clock, std::move(never), clock.deadline_after(limit), half_->stream.wait_acknowledged());
}

QuicChannel quic_channel(quic::Stream stream, quic::Connection connection, async::Clock& clock) {
  auto half = std::make_shared<SharedSendHalf>();
  half->stream = stream;
  return QuicChannel{.sender = std::make_unique<QuicFinalSender>(half),
                     .receiver = std::make_unique<QuicFinalReceiver>(std::move(stream), std::move(connection), clock),
                     .end = FinalStreamEnd(half)};
}

}  // namespace marn::pairing
