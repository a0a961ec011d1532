#pragma once
// The last messages of a pairing and the two ends that carry them. The pairing steps are
// written against these ends, whatever carries them (a QUIC stream, or a double in tests).
#include <boost/asio/awaitable.hpp>

#include <variant>

#include "daemon/core/common/result.h"

namespace marn::pairing {

namespace final_msg {
struct Decision {
  bool approved = false;
  bool operator==(const Decision&) const = default;
};
struct Confirm {
  bool matches = false;
  bool operator==(const Confirm&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct Guest {
  bool operator==(const Guest&) const = default;
};
}  // namespace final_msg

using FinalMsg = std::variant<final_msg::Decision, final_msg::Confirm, final_msg::Cancel, final_msg::Guest>;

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
