/*
 * Passes admitted conversations on to the parts of the node that carry them out: held links,
 * transfers, pairing and guest sessions. Most functions only forward their arguments; pair_accept
 * does more, as it reads the joiner's opening, assembles the final steps and waits for the pairing
 * to complete.
 */
#include "daemon/core/net/handover.h"

#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pair_quic.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/session/session.h"
#include "daemon/core/pairing/repair.h"
#include "daemon/core/pairing/sessions.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/reception/reception.h"

namespace marn::net {

void hold_link(const node::Node& node, const DeviceId& id, const quic::Connection& connection, records::PathKind path) {
  reach::reach(node).hold_link(id, connection, path);
}

boost::asio::awaitable<Result<void>> receive_transfer(const node::Node& node, quic::Connection connection,
                                                      quic::Stream stream, identity::TrustedDevice peer,
                                                      bool can_resume, bool keep_connection) {
  // The session takes over the connection, stream and peer record by move, so nothing in this
  // frame may use them afterwards.
  reception::ReceiveSession session{.connection = std::move(connection),
                                    .stream = std::move(stream),
                                    .peer = std::move(peer),
                                    .peer_can_resume = can_resume,
                                    .keep_connection = keep_connection};
  co_return co_await reception::reception(node).receive(std::move(session));
}

boost::asio::awaitable<Result<void>> pair_accept(const node::Node& node, quic::Connection connection,
                                                 quic::Stream stream, pairing::QuicChannel& channel, DeviceId peer,
                                                 wire::PeerHello hello, pairing::PairingWindowGrant window) {
  const DeviceId own = node.core().identity().device_id();
  pairing::StreamMessages messages(std::move(stream));
  // The opening comes first because its nonces go into the final steps and its entry path helps
  // decide how the pairing is recorded. A failure here ends the exchange before a pairing id is
  // made.
  auto opening = co_await pairing::inviter_opening(messages, node.clock(), peer, own);
  if (!opening) co_return std::move(opening).error();

  pairing::PairingStart start;
  start.peer_name = std::move(hello.device_name);
  start.peer_os = std::move(hello.os);
  start.peer_id = peer;
  start.addresses = {session::remote_of(connection)};
  start.role = pairing::PairingRole::inviter;
  // Both sides must agree: the window was opened by an invitation and the joiner says it came by
  // one. If only one holds, the pairing is entered as lan.
  const bool invited = window.by_invitation && opening->entry == pairing::EntryPath::invitation;
  start.entry = invited ? pairing::EntryPath::invitation : pairing::EntryPath::lan;
  std::string pairing_id = pairing::new_pairing_id();
  auto steps = pairing::quic_final_steps(connection, channel, peer, own, opening->nonces, pairing_id, std::move(start));
  if (!steps) co_return std::move(steps).error();
  // Marked under the new id before the pairing is run to completion below, so the mark is already
  // in place while it runs.
  if (window.repair) pairing::pairing(node).mark_repair(pairing_id, *window.repair);
  // Carries over whether the window was opened for a guest; it has to be set before steps is moved
  // away.
  steps->guest = window.guest;
  auto paired = co_await pairing::pairing(node).complete_pairing_with_id(std::move(*steps));
  if (!paired) co_return std::move(paired).error();
  co_return Result<void>{};
}

bool guest_knows(const node::Node& node, const DeviceId& id) { return guest::guests(node).knows(id); }

boost::asio::awaitable<Result<void>> guest_accept_link(const node::Node& node, quic::Connection connection,
                                                       quic::Stream stream, DeviceId peer) {
  co_return co_await guest_link::guest_link(node).accept_link(std::move(connection), std::move(stream), peer);
}

}  // namespace marn::net
