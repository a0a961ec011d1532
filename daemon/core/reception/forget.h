#pragma once
// The receiving side of a sender's "forget": the journals and staging folders of transfers
// the sender gave up are thrown away, and a transfer still listed is marked cancelled by it.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"

namespace marn::reception {

// At most the first 256 ids, in message order; a malformed id is passed over, and a journal
// of another device or of a guest session is left alone. Discards run one after another on
// the blocking pool.
boost::asio::awaitable<void> forget_transfers(node::Node node, std::vector<std::string> ids, DeviceId peer);

}  // namespace marn::reception
