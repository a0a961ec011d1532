#include "daemon/core/net/handover.h"

#include "daemon/core/transfer/receive.h"

namespace marn::net {
namespace {

MarnError not_built(std::string what) { return MarnError::make(ErrorCode::internal, what + " is not available yet"); }

}  // namespace

void hold_link(const node::Node&, const DeviceId&, const quic::Connection&, records::PathKind) {}

boost::asio::awaitable<Result<void>> receive_transfer(const node::Node& node, quic::Connection connection,
                                                      quic::Stream stream, identity::TrustedDevice peer,
                                                      bool can_resume) {
  transfer::ReceiveSession session{.node = node,
                                   .connection = std::move(connection),
                                   .stream = std::move(stream),
                                   .peer = std::move(peer),
                                   .peer_can_resume = can_resume};
  co_return co_await transfer::receive(std::move(session));
}

boost::asio::awaitable<Result<void>> pair_accept(const node::Node&, quic::Connection, quic::Stream, QuicChannel&,
                                                 DeviceId, pairing::WindowUse) {
  co_return not_built("pairing");
}

bool guest_knows(const node::Node&, const DeviceId&) { return false; }

boost::asio::awaitable<Result<void>> guest_accept_link(const node::Node&, quic::Connection, quic::Stream, DeviceId) {
  co_return MarnError::make(ErrorCode::not_trusted, "this device has no guest session with the other device");
}

}  // namespace marn::net
