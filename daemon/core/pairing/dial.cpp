// The pairing dial: the joining side of a pairing, started by the user with a nearby device
// or typed addresses. It connects, opens a session to pair and runs the joiner's exchange in
// a task of its own; the starting operations never wait on the network.
#include <algorithm>
#include <chrono>
#include <utility>

#include "daemon/async/task.h"
#include "daemon/core/pairing/pair_quic.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/peer/tls.h"

namespace marn::pairing {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr auto kDialFlushLimit = 3s;

}  // namespace

// One dial: what it holds while it runs, and the steps up to the end of the final steps.
struct Pairing::DialRun {
  Pairing& pairing;
  std::string pairing_id;
  EntryPath entry;
  std::optional<quic::Connection> connection;
  std::optional<pairing::QuicChannel> channel;
  bool final_steps = false;
  bool closed = false;
  bool guest = false;

  DialRun(Pairing& p, std::string id, EntryPath e) : pairing(p), pairing_id(std::move(id)), entry(e) {}
  DialRun(const DialRun&) = delete;
  DialRun& operator=(const DialRun&) = delete;
  // A dial aborted at a wait never reaches its own close, and a connection whose last handle
  // goes stays open until it times out on the other side.
  ~DialRun() {
    if (connection && !closed) connection->close(peer::close_code_for(ErrorCode::cancelled, false), "");
  }

  awaitable<Result<identity::TrustedDevice>> run(std::vector<AddrPort> addresses, std::optional<DeviceId> expected) {
    reach::DialReport report = co_await pairing.reach_.dial_report(std::move(addresses), std::move(expected));
    if (!report.outcome) co_return std::move(report.outcome).error();
    const reach::Dialed& dialed = *report.outcome;
    connection = dialed.connection;
    auto peer = peer::peer_device_id(*connection);
    if (!peer) co_return std::move(peer).error();
    auto session = co_await pairing.sessions_.open(*connection, wire::Intent::pair);
    if (!session) co_return std::move(session).error();
    channel.emplace(pairing::quic_channel(session->stream, *connection, pairing.clock_));

    const DeviceId own = pairing.identity_.device_id();
    pairing::StreamMessages messages(session->stream);
    auto nonces = co_await joiner_opening(messages, pairing.clock_, own, *peer, entry);
    if (!nonces) co_return std::move(nonces).error();
    PairingStart start;
    start.peer_name = std::move(session->peer.device_name);
    start.peer_os = std::move(session->peer.os);
    start.peer_id = *peer;
    start.addresses = {dialed.address};
    start.role = PairingRole::joiner;
    start.entry = entry;
    auto steps = pairing::quic_final_steps(*connection, *channel, own, *peer, *nonces, pairing_id, std::move(start));
    if (!steps) co_return std::move(steps).error();

    // From here a cancel goes through the pairing's slot. A cancel that took the task first
    // has ended the pairing already; its abort may not have reached a wait yet.
    if (!pairing.forget_pair_task(pairing_id)) co_return cancelled_here();
    final_steps = true;
    steps->guest = pairing.guests_.guest_pairing(pairing_id);
    guest = steps->guest;
    co_return co_await pairing.complete_pairing_with_id(std::move(*steps));
  }
};

awaitable<void> Pairing::pair_dial(std::shared_ptr<const void> /*held*/, std::string pairing_id,
                                   std::vector<AddrPort> addresses, std::optional<DeviceId> expected,
                                   EntryPath entry) {
  DialRun dial{*this, pairing_id, entry};
  Result<identity::TrustedDevice> result = co_await dial.run(std::move(addresses), std::move(expected));
  // A pairing ends once: a cancel that took the task has reported it, whatever the QUIC layer
  // made of the abort, and the connection goes at once with the cancel's code.
  const bool cancelled = !dial.final_steps && !forget_pair_task(pairing_id);
  if (cancelled) result = cancelled_here();
  if (dial.channel && !cancelled) co_await dial.channel->end.flush(clock_, kDialFlushLimit);
  if (dial.connection && result && dial.guest) {
    dial.closed = true;  // the guest session's first link now
  } else if (dial.connection) {
    const std::uint32_t code = result ? 0 : peer::close_code_for(result.error().code, false);
    dial.connection->close(code, "");
    dial.closed = true;
  }
  if (!result && !dial.final_steps && !cancelled)
    pairing_failed(pairing_id, PairingRole::joiner, entry, result.error());
}

std::string Pairing::spawn_pair_dial(std::vector<AddrPort> addresses, std::optional<DeviceId> expected,
                                     EntryPath entry) {
  std::string pairing_id = new_pairing_id();
  emit(records::PairingUpdate{pairing_id, records::PairingState::connecting, PairingRole::joiner, entry});
  pairings_.start_task(pairing_id, PairingRole::joiner, entry, endpoint_.executor(),
                       pair_dial(holder_.hold(), pairing_id, std::move(addresses), std::move(expected), entry));
  return pairing_id;
}

Result<std::string> Pairing::pair_with_address(std::vector<AddrPort> addresses) {
  if (addresses.empty()) return MarnError::make(ErrorCode::invalid_request, "no address given");
  return spawn_pair_dial(std::move(addresses), std::nullopt, EntryPath::lan);
}

Result<std::string> Pairing::pair_with_nearby(std::string_view short_id) {
  std::optional<std::vector<AddrPort>> addresses = reach_.nearby_addresses(short_id);
  if (!addresses) return MarnError::make(ErrorCode::not_found, "this device is no longer nearby");
  if (addresses->empty()) return MarnError::make(ErrorCode::invalid_request, "no address given");
  return spawn_pair_dial(std::move(*addresses), std::nullopt, EntryPath::lan);
}

}  // namespace marn::pairing
