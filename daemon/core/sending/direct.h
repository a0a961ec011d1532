#pragma once
// Sending to one trusted device at once, outside the send queue, and the connection step
// that the queue's attempts share: reaching the device and opening a transfer session.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/session/session.h"
#include "daemon/core/node/node.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/sending/scan.h"

namespace marn::transfer {

// An open session with a paired device, intent "transfer".
struct SendSession {
  quic::Connection connection;
  net::Session session;  // the stream's two halves and the peer's hello
  bool shared = false;   // on the connection the caller offered, not one of its own
};

// Dials `addresses` in order expecting the device, records the attempt (purpose
// "transfer"), puts the connection into `ctl` and opens the session. Notes the device's
// status in the trust store either way; on success remembers the address that answered.
// An open connection to the device that `shared` offers (one that served an earlier session,
// or the device's held link) carries the session when the device takes one more on it
// within the hello's answer time; else the dial follows. `shared` is never closed here.
boost::asio::awaitable<Result<SendSession>> connect_for_send(node::Node node, identity::TrustedDevice device,
                                                             std::vector<AddrPort> addresses, CtlPtr ctl,
                                                             std::optional<quic::Connection> shared = std::nullopt);

// Checks the request, registers the transfer and starts its task; the transfer id. Its
// course is told by "transfer_updated". `address` is tried before the device's own.
Result<std::string> send(const node::Node& node, const DeviceId& device, std::vector<std::string> paths,
                         std::optional<AddrPort> address);

// What a direct send has before the data flows.
struct ReadyToSend {
  Scan scan;
  SendSession session;
};

// Scans the paths, then connects; raced against the block's stop signal, which wins as
// cancelled.
boost::asio::awaitable<Result<ReadyToSend>> run_send(node::Node node, identity::TrustedDevice device,
                                                     std::vector<AddrPort> addresses, std::vector<std::string> paths,
                                                     CtlPtr ctl);

}  // namespace marn::transfer
