#pragma once
// The pairing's last messages over the bidirectional stream the pairing ran on. Every
// operation runs on the endpoint's executor, like the stream itself.
#include <chrono>
#include <memory>

#include "daemon/async/clock.h"
#include "daemon/core/pairing/final_msg.h"
#include "daemon/core/wire/message.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/stream.h"

namespace marn::pairing {

struct SharedSendHalf;

// The creator's handle to the send half, for ending the stream once the pairing is over.
// The sender and this handle share one asynchronous mutex, so the stream is never finished
// in the middle of a message.
class FinalStreamEnd {
public:
  explicit FinalStreamEnd(std::shared_ptr<SharedSendHalf> half) : half_(std::move(half)) {}
  // Finishes the send half and waits at most `limit` until the peer has read it to its end
  // or stopped it; never fails.
  boost::asio::awaitable<void> flush(async::Clock& clock, std::chrono::nanoseconds limit) const;

private:
  std::shared_ptr<SharedSendHalf> half_;
};

struct QuicChannel {
  std::unique_ptr<FinalSender> sender;
  std::unique_ptr<FinalReceiver> receiver;
  FinalStreamEnd end;
};

// `stream` is bidirectional: its send half goes to the sender (and the end), its receive
// half to the receiver. A side that fails finishes its stream before it closes `connection`
// with the reason, so when the stream ends early the receiver waits a little, on `clock`,
// for that close and gives its reason instead.
QuicChannel quic_channel(quic::Stream stream, quic::Connection connection, async::Clock& clock);

// How a peer message maps to a final message: "error" gives the peer's code and message,
// another kind `protocol` "unexpected pairing message".
Result<FinalMsg> final_msg_of(const wire::Msg& msg);
wire::Msg msg_of(const FinalMsg& message);

}  // namespace marn::pairing
