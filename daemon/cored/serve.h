#pragma once
// The control loop: request lines from standard input, answered one at a time on the node's
// event loop, until the input ends, a request or a signal stops the daemon, or the identity is
// replaced.
#include <optional>

#include <boost/asio/signal_set.hpp>

#include "daemon/base/json_write.h"
#include "daemon/core/identity/start.h"
#include "daemon/core/node/node.h"
#include "daemon/cored/args.h"
#include "daemon/cored/output.h"

namespace marn::control {

// A "reset_identity" request whose new device key is stored: the old identity's data stay
// until the node has stopped, and the request is answered after them.
struct KeyReset {
  json::Value id;  // of the request
  bool keep_devices = false;
  identity::ResetReport report;
};

// Returns when the daemon is to stop; every answer is in the output channel by then but that
// of an identity reset, which is returned instead. `signals` (SIGTERM and SIGINT) are watched
// from the first wait on; the caller keeps them until the process ends, so that a signal in
// the final waits stops nothing early.
std::optional<KeyReset> serve(boost::asio::signal_set& signals, const node::Node& node, const OutputSender& out,
                              const Args& args);

// The end of an identity reset, once nothing of the node runs any more (no connection, transfer
// or save on the blocking pool can write after it): what belonged to the old identity is
// removed, then the request is answered.
void finish_reset(const KeyReset& reset, const OutputSender& out, const Args& args);

}  // namespace marn::control
