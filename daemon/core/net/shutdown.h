#pragma once
// Quitting: what quitting now would cut off, and the ordered stop of the node.
#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/records/activity.h"

namespace marn::net {

// Changes nothing but the queue folder, written on the blocking pool; never fails.
boost::asio::awaitable<records::QuitReport> prepare_quit(node::Node node);

// Stops the node's work in order, then closes the endpoint so that every peer reads code 15
// "shutting down", and waits at most 2 seconds for the closing exchanges. Runs on the
// endpoint's executor; called once.
boost::asio::awaitable<void> shutdown(node::Node node);

}  // namespace marn::net
