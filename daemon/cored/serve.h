#pragma once
// The control loop: request lines from standard input, answered one at a time, until the
// input ends, a request or a signal stops the daemon, or the identity is replaced.
#include <boost/asio/io_context.hpp>

#include "daemon/core/node/node.h"
#include "daemon/cored/args.h"
#include "daemon/cored/output.h"

namespace marn::control {

// Returns when the daemon is to stop; every answer is in the output channel by then.
// SIGTERM and SIGINT are watched from the first wait on, for as long as `io` runs.
void serve(boost::asio::io_context& io, const node::Node& node, const OutputSender& out, const Args& args);

}  // namespace marn::control
