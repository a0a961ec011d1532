#pragma once
// The last messages of a pairing and the two ends that carry them. The pairing steps are
// written against these ends, whatever carries them (a QUIC stream, or a double in tests).
#include <boost/asio/awaitable.hpp>

#include <variant>

#include "daemon/common/final_msg.h"
#include "daemon/common/result.h"
#include "daemon/core/wire/message.h"

namespace marn::pairing {

// The peer messages "decision", "confirm", "pair_cancel" and "pair_guest"; the pairing
// service's relay carries the same values sealed.
using FinalMsg = marn::FinalMsg;

// Several tasks may send on one sender; each message goes out whole.
class FinalSender {
public:
  virtual ~FinalSender() = default;
  virtual boost::asio::awaitable<Result<void>> send(FinalMsg message) = 0;
};

// Owned by one task. A peer's "error" message arrives as the peer's own code and message.
// No time limit here: bound the wait with async::race.
class FinalReceiver {
public:
  virtual ~FinalReceiver() = default;
  virtual boost::asio::awaitable<Result<FinalMsg>> recv() = 0;
};

}  // namespace marn::pairing
