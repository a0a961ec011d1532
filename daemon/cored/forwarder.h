#pragma once
// The event forwarder: node events become event lines, in the order the node emitted them.
#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/core/node/node.h"
#include "daemon/cored/output.h"

namespace marn::control {

// Ends when the node's event channel is closed and empty.
boost::asio::awaitable<void> forward_events(async::Channel<records::Event> events, node::Node node, OutputSender out);

}  // namespace marn::control
