#pragma once
// The answering side of every peer conversation: identify, limit, read and answer the hello,
// admit by intent, then hand the connection to the conversation its intent asked for.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

#include "daemon/core/node/node.h"
#include "daemon/quic/connection.h"

namespace marn::net {

// Holds the hello stream while a failure can still be told on it as an "error" message;
// emptied when the pairing exchange takes the stream over.
using StreamSlot = std::optional<quic::Stream>;

boost::asio::awaitable<Result<void>> serve_connection(node::Node node, quic::Connection connection, StreamSlot& slot);

// The transfer sessions that the paired device opens, one after another, on a connection
// whose earlier session it is done with: each is a stream of its own with its hello, and each
// that succeeds leaves the connection to the next. Ends well when the device closes the
// connection or, with `limit`, opens no stream within it after the last session; ends with
// the failure of a session, whose stream then is in `slot`.
boost::asio::awaitable<Result<void>> serve_further(node::Node node, quic::Connection connection, StreamSlot& slot,
                                                   DeviceId id, std::optional<std::chrono::nanoseconds> limit);

}  // namespace marn::net
