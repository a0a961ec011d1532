#pragma once
// The steps every outgoing send takes around the data, whichever way it goes (straight to
// a device, as an attempt of a queued job, or on a guest link): counting the content and the
// connection step watched by the transfer (Sending::scan_counted, Sending::connect_device),
// and the options the receiver's hello allows, here. The data themselves go through
// `Sending::send_over`, whose per-file steps are the same for all.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/records/transfer.h"
#include "daemon/core/sending/send.h"

namespace marn::sending {

// Only a device that receives text is sent one.
Result<void> check_peer_takes(records::TransferKind content, const std::vector<std::string>& capabilities);
// `planned` with resumption only where the receiver resumes.
SendOptions for_peer(SendOptions planned, const std::vector<std::string>& capabilities);

}  // namespace marn::sending
