#pragma once
// The control loop: request lines from standard input, answered one at a time on the node's
// event loop, until the input ends, a request or a signal stops the daemon, or the identity is
// replaced.
#include <boost/asio/signal_set.hpp>

#include "daemon/core/node/node.h"
#include "daemon/cored/args.h"
#include "daemon/cored/output.h"

namespace marn::control {

// Returns when the daemon is to stop; every answer is in the output channel by then.
// `signals` (SIGTERM and SIGINT) are watched from the first wait on; the caller keeps them
// until the process ends, so that a signal in the final waits stops nothing early.
void serve(boost::asio::signal_set& signals, const node::Node& node, const OutputSender& out, const Args& args);

}  // namespace marn::control
