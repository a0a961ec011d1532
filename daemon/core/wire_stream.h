#pragma once
// Peer messages on QUIC streams, one length-prefixed frame each. No time limits and no
// finishing of streams here: both are the callers' business.
#include <boost/asio/awaitable.hpp>

#include "daemon/core/result.h"
#include "daemon/core/wire_message.h"

namespace marn::quic {
class Stream;
}

namespace marn::wire {

// Hands the whole frame to the QUIC layer in one write. A message that does not encode or
// is over the body limit fails with `internal` before anything is written.
boost::asio::awaitable<Status> write_msg(quic::Stream& stream, const Msg& msg);

// The next message on the stream. After a failure the stream's frame boundary is lost.
boost::asio::awaitable<Result<Msg>> read_msg(quic::Stream& stream);

}  // namespace marn::wire
