#pragma once
// The answering side of every peer conversation: identify, limit, read and answer the hello,
// admit by intent, then hand the connection to the conversation its intent asked for.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>

#include "daemon/core/node/node.h"
#include "daemon/quic/connection.h"

namespace marn::net {

// Holds the hello stream while a failure can still be told on it as an "error" message;
// emptied when the pairing exchange takes the stream over.
using StreamSlot = std::optional<quic::Stream>;

boost::asio::awaitable<Result<void>> serve_connection(node::Node node, quic::Connection connection, StreamSlot& slot);

}  // namespace marn::net
