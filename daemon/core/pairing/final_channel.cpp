#include "daemon/core/pairing/final_channel.h"

#include <utility>

#include "daemon/async/async_mutex.h"
#include "daemon/async/race.h"
#include "daemon/core/peer/stream.h"

namespace marn::net {

struct SharedSendHalf {
  async::AsyncMutex mu;
  quic::Stream stream;
};

namespace {

class QuicFinalSender final : public pairing::FinalSender {
public:
  explicit QuicFinalSender(std::shared_ptr<SharedSendHalf> half) : half_(std::move(half)) {}

  boost::asio::awaitable<Result<void>> send(pairing::FinalMsg message) override {
    auto guard = co_await half_->mu.lock();
    co_return co_await peer::write_msg(half_->stream, msg_of(message));
  }

private:
  std::shared_ptr<SharedSendHalf> half_;
};

class QuicFinalReceiver final : public pairing::FinalReceiver {
public:
  explicit QuicFinalReceiver(quic::Stream stream) : stream_(std::move(stream)) {}

  boost::asio::awaitable<Result<pairing::FinalMsg>> recv() override {
    auto msg = co_await peer::read_msg(stream_);
    if (!msg) co_return std::move(msg).error();
    co_return final_msg_of(*msg);
  }

private:
  quic::Stream stream_;
};

}  // namespace

wire::Msg msg_of(const pairing::FinalMsg& message) {
  return std::visit([](const auto& kind) { return wire::Msg(kind); }, message);
}

Result<pairing::FinalMsg> final_msg_of(const wire::Msg& msg) {
  if (const auto* m = msg.get<wire::msg::Decision>()) return pairing::FinalMsg(*m);
  if (const auto* m = msg.get<wire::msg::Confirm>()) return pairing::FinalMsg(*m);
  if (const auto* m = msg.get<wire::msg::PairCancel>()) return pairing::FinalMsg(*m);
  if (const auto* m = msg.get<wire::msg::PairGuest>()) return pairing::FinalMsg(*m);
  if (const auto* e = msg.get<wire::msg::Error>()) return MarnError::make(e->code, e->message);
  return MarnError::protocol("unexpected pairing message");
}

boost::asio::awaitable<void> FinalStreamEnd::flush(async::Clock& clock, std::chrono::nanoseconds limit) const {
  auto guard = co_await half_->mu.lock();
  if (!half_->stream.finish()) co_return;
  // Acknowledged to its end, or stopped by the peer: either way the peer is done with it.
  co_await async::race(clock, async::StopSignal{}, clock.deadline_after(limit), half_->stream.wait_acknowledged());
}

QuicChannel quic_channel(quic::Stream stream) {
  auto half = std::make_shared<SharedSendHalf>();
  half->stream = stream;
  return QuicChannel{.sender = std::make_unique<QuicFinalSender>(half),
                     .receiver = std::make_unique<QuicFinalReceiver>(std::move(stream)),
                     .end = FinalStreamEnd(half)};
}

}  // namespace marn::net
