#pragma once
// The steps every outgoing send takes around the data, whichever way it goes (straight to
// a device, as an attempt of a queued job, or on a guest link): counting the content, the
// connection step watched by the transfer, and the options the receiver's hello allows. The
// data themselves go through `send_over`, whose per-file steps are the same for all.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/reach/send_connection.h"
#include "daemon/core/sending/scan.h"
#include "daemon/core/sending/send.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::sending {

// Scans the paths and puts what the scan counted into the record.
boost::asio::awaitable<Result<Scan>> scan_counted(node::Node node, transfer::CtlPtr ctl, std::vector<std::string> paths);

// The connection step for the device, with the transfer's record and control block
// following it: the connection that carries the transfer is the one a cancel closes.
boost::asio::awaitable<Result<reach::SendSession>> connect_device(
    node::Node node, transfer::CtlPtr ctl, identity::TrustedDevice device, std::vector<AddrPort> addresses,
    std::optional<quic::Connection> shared = std::nullopt);

// The transfer goes on `connection` to `address`: the control block holds it and the
// record shows the path.
void carried_by(const node::Node& node, transfer::TransferCtl& ctl, const quic::Connection& connection, AddrPort address);

// Only a device that receives text is sent one.
Result<void> check_peer_takes(records::TransferKind content, const std::vector<std::string>& capabilities);
// `planned` with resumption only where the receiver resumes.
SendOptions for_peer(SendOptions planned, const std::vector<std::string>& capabilities);

}  // namespace marn::sending
