#pragma once
// Peer messages on QUIC streams, one length-prefixed frame each. No time limits and no
// finishing of streams here: both are the callers' business.
#include <boost/asio/awaitable.hpp>

#include "daemon/core/common/result.h"
#include "daemon/core/wire/message.h"

namespace marn::quic {
class Stream;
}

namespace marn::peer {

// Hands the whole frame to the QUIC layer in one write. A message that does not encode or
// is over the body limit fails with `internal` before anything is written.
boost::asio::awaitable<Result<void>> write_msg(quic::Stream& stream, const wire::Msg& msg);

// The next message on the stream. After a failure the stream's frame boundary is lost.
boost::asio::awaitable<Result<wire::Msg>> read_msg(quic::Stream& stream);

// True for read_msg's failure when the peer finished the stream before a whole message.
bool ended_early(const MarnError& error);

}  // namespace marn::peer
