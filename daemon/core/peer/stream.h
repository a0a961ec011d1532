#pragma once
// Peer messages on QUIC streams, one length-prefixed frame each. No time limits and no
// finishing of streams here, but for telling a failure: both are the callers' business.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

#include "daemon/async/clock.h"
#include "daemon/common/result.h"
#include "daemon/core/wire/message.h"

namespace marn::quic {
class Connection;
class Stream;
}

namespace marn::peer {

// Hands the whole frame to the QUIC layer in one write. A message that does not encode or
// is over the body limit fails with `internal` before anything is written.
boost::asio::awaitable<Result<void>> write_msg(quic::Stream& stream, const wire::Msg& msg);

// The next message on the stream. After a failure the stream's frame boundary is lost.
boost::asio::awaitable<Result<wire::Msg>> read_msg(quic::Stream& stream);
// The same, up to the frame's body, its length checked: for callers that decode elsewhere.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_frame(quic::Stream& stream);

// Tells a failure as the message "error" on the stream, finishes the stream and gives the
// peer up to 2 s to read it and close. Failures to write are the peer's loss, not reported.
boost::asio::awaitable<void> tell_error(async::Clock& clock, quic::Connection& connection, quic::Stream& stream,
                                        MarnError error);

// True for read_msg's failure when the peer finished the stream before a whole message.
bool ended_early(const MarnError& error);

}  // namespace marn::peer
