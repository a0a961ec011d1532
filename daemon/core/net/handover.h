#pragma once
// Where an admitted incoming conversation goes on once the hello is answered. Each is the
// entry point of its own concern (held links, incoming transfers, pairing, guest sessions);
// those not built yet refuse the conversation.
#include <boost/asio/awaitable.hpp>

#include "daemon/core/identity/trust_store.h"
#include "daemon/core/pairing/final_channel.h"
#include "daemon/core/node/node.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/wire/session.h"
#include "daemon/quic/connection.h"

namespace marn::net {

// "connect": the connection becomes the device's held link; returns at once.
void hold_link(const node::Node& node, const DeviceId& id, const quic::Connection& connection, records::PathKind path);

// "transfer": one incoming transfer on the hello stream. With `keep_connection` a further
// session may follow on the connection once it succeeded.
boost::asio::awaitable<Result<void>> receive_transfer(const node::Node& node, quic::Connection connection,
                                                      quic::Stream stream, identity::TrustedDevice peer,
                                                      bool can_resume, bool keep_connection);

// "pair": the responder's pairing steps on the hello stream, its last messages through
// `channel` (whose end the caller flushes), up to the completed pairing. `hello` is the
// joiner's, `window` what the taken pairing window was opened for.
boost::asio::awaitable<Result<void>> pair_accept(const node::Node& node, quic::Connection connection,
                                                 quic::Stream stream, pairing::QuicChannel& channel, DeviceId peer,
                                                 wire::PeerHello hello, pairing::PairingWindowGrant window);

// "guest": whether a guest session with the device exists, and serving its link.
bool guest_knows(const node::Node& node, const DeviceId& id);
boost::asio::awaitable<Result<void>> guest_accept_link(const node::Node& node, quic::Connection connection,
                                                       quic::Stream stream, DeviceId peer);

}  // namespace marn::net
