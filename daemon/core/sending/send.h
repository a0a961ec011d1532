#pragma once
// The sending side of one transfer on an open session: the offer, the receiver's answer, one
// stream per file, the transfer root and the receiver's verdict. The caller connects, says
// hello and tells pending "forget" notices first (Sending::send_over runs it); it concludes the transfer afterwards
// from the result, `TransferCtl.stop_reason` and `TransferCtl.offer_timed_out`.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/watch.h"
#include "daemon/common/result.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/sending/offer_frames.h"
#include "daemon/core/sending/root_pins.h"
#include "daemon/core/sending/scan.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/stream.h"

namespace marn::sending {

// The receiver has this long to answer an offer: its user's 300 s and a margin.
inline constexpr std::chrono::seconds kAnswerWait{310};
inline constexpr std::uint64_t kAnswerBySecs = 300;
// After telling the receiver why the send stops, the receiver closes the connection.
inline constexpr std::chrono::seconds kToldCloseWait{2};

struct SendOptions {
  std::optional<std::string> text_hint;
  // A queued job's pinned file roots; none for a send that is not queued.
  std::shared_ptr<RootPins> roots;
  std::uint32_t revision = 0;
  bool resumable = false;
  bool peer_can_resume = false;  // the receiver's "hello_ack" lists "resume"
  std::optional<records::Origin> origin;
  std::optional<records::TransferKind> content;
  // The offer's entry lists, encoded ahead from the entries sent (FramesAhead); none: the
  // offer encodes them as it writes them.
  std::shared_ptr<const EntryFrames> entry_frames;
};

// `cancelled`, "cancelled".
MarnError cancelled_error();

}  // namespace marn::sending
