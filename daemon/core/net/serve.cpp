#include "daemon/core/net/serve.h"

#include <chrono>
#include <functional>

#include "daemon/core/net/connection_counts.h"
#include "daemon/core/net/device_connections.h"
#include "daemon/core/net/handover.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/sessions.h"
#include "daemon/core/session/session.h"
#include "daemon/async/within.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reception/receive_registered.h"
#include "daemon/core/trust/trust.h"

namespace marn::net {
namespace {

using namespace std::chrono_literals;

constexpr auto kStreamLimit = 10s;  // for the peer's first stream
constexpr auto kHelloLimit = 10s;   // for its first message, from the stream's arrival
constexpr auto kSettleLimit = 5s;   // for a pairing with the peer that is being formed
constexpr auto kFlushLimit = 3s;
constexpr auto kLinger = 5s;
constexpr auto kInviteLinger = 3660s;  // the guest session that follows an invitation uses it

std::optional<identity::TrustedDevice> trusted(const node::Node& node, const DeviceId& id) {
  auto found = node.device(id);
  if (!found) return std::nullopt;
  return std::move(*found);
}

boost::asio::awaitable<bool> settled(const node::Node& node, const DeviceId& id, std::function<bool()> condition) {
  auto done =
      co_await within(node.clock(), kSettleLimit, pairing::pairing(node).after_pairing(id, std::move(condition)));
  co_return done&&* done;
}

boost::asio::awaitable<Result<void>> serve_pairing(const node::Node& node, quic::Connection connection,
                                                   StreamSlot& slot, const DeviceId& id, wire::PeerHello hello,
                                                   pairing::PairingWindowGrant window) {
  // From here the pairing exchange owns the stream: no generic "error" goes on it.
  quic::Stream stream = std::move(*slot);
  slot.reset();
  pairing::QuicChannel channel = pairing::quic_channel(stream, connection, node.clock());
  Result<void> paired = co_await pair_accept(node, connection, stream, channel, id, std::move(hello), window);
  co_await channel.end.flush(node.clock(), kFlushLimit);
  if (!paired) co_return paired;
  // Paired now; the guest session that follows an invitation carries its transfers here.
  co_await within(node.clock(), window.guest ? kInviteLinger : kLinger, connection.closed());
  co_return Result<void>{};
}

// The hello on the stream in `slot`, read within its limit, with a version both speak.
boost::asio::awaitable<Result<wire::Msg::Hello>> read_hello(async::Clock& clock, StreamSlot& slot) {
  auto first = co_await within(clock, kHelloLimit, peer::read_msg(*slot));
  if (!first) co_return wire::no_hello_timeout();
  if (!*first) co_return std::move(first->error());
  auto hello = wire::expect_hello(first->value());
  if (!hello) co_return std::move(hello).error();
  if (auto version = wire::choose_version(*hello); !version) co_return std::move(version).error();
  co_return std::move(*hello);
}

boost::asio::awaitable<Result<void>> write_ack(const node::Node& node, StreamSlot& slot) {
  const wire::Msg ack = wire::make_hello_ack(node.settings().device_name, node.capabilities());
  co_return co_await peer::write_msg(*slot, ack);
}

// One transfer of the device on the stream in `slot`. Its success leaves the connection open,
// neither waited on nor closed: a further session may follow on it.
boost::asio::awaitable<Result<void>> serve_transfer(const node::Node& node, const quic::Connection& connection,
                                                    StreamSlot& slot, const DeviceId& id, const wire::PeerHello& hello) {
  std::optional<identity::TrustedDevice> record = trusted(node, id);
  if (!record) co_return MarnError::make(ErrorCode::not_trusted, "this device is not paired with the other device");
  trust::trust(node).note_connected(id, session::remote_of(connection));
  queue::queue(node).kick(id);
  co_return co_await receive_transfer(node, connection, *slot, *record, hello.can_resume(), /*keep_connection=*/true);
}


// The peer of an arriving connection as far as it is known, and the place it holds among its
// device's connections for as long as the connection is served.
struct Caller {
  DeviceId id;
  std::optional<identity::TrustedDevice> record;
  AddrPort remote;
  intake::IpKey ip;
  std::optional<DeviceConnection> place;
  bool guest = false;
};

MarnError too_many() { return MarnError::make(ErrorCode::rate_limited, "too many connections"); }

// False when the caller's device has all its places already.
bool take_place(const node::Node& node, Caller& caller) {
  if (caller.place) return true;
  auto taken = DeviceConnection::take(node, caller.id);
  if (!taken) return false;
  caller.place.emplace(std::move(*taken));
  return true;
}

// Counts a paired caller or limits an unpaired one, before anything is read from it.
bool let_in(const node::Node& node, Caller& caller) {
  if (!caller.record) return node.core().connection_limit().allow(caller.ip, node.clock().now());
  connection_counts(node).count_trusted();
  return take_place(node, caller);
}

// The hello stream, then the hello: each wait has its own limit.
boost::asio::awaitable<Result<wire::Msg::Hello>> accept_hello(async::Clock& clock, quic::Connection& connection,
                                                              StreamSlot& slot) {
  auto accepted = co_await within(clock, kStreamLimit, connection.accept_bidi());
  if (!accepted) co_return wire::no_hello_timeout();
  if (!*accepted) co_return peer::connection_error(std::move(accepted->error()));
  slot = std::move(accepted->value());
  co_return co_await read_hello(clock, slot);
}

// Settles trust: a pairing with this device that is just finishing counts. False when a guest
// finds no place left.
boost::asio::awaitable<bool> settle(const node::Node& node, Caller& caller, wire::Intent intent) {
  if (!caller.record && (intent == wire::Intent::transfer || intent == wire::Intent::connect)) {
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    std::function<bool()> known = [&] { return trusted(node, caller.id).has_value(); };
    if (co_await settled(node, caller.id, std::move(known))) {
      caller.record = trusted(node, caller.id);
    }
  }
  if (intent == wire::Intent::guest) {
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    std::function<bool()> known = [&] { return guest_knows(node, caller.id); };
    caller.guest = co_await settled(node, caller.id, std::move(known));
  }
  co_return !caller.guest || take_place(node, caller);
}

// Admits the caller by the intent of its hello; a pairing takes the pairing window with it.
Result<std::optional<pairing::PairingWindowGrant>> admit(const node::Node& node, const Caller& caller,
                                                         wire::Intent intent) {
  switch (intent) {
    case wire::Intent::transfer:
    case wire::Intent::connect:
      if (!caller.record) return MarnError::make(ErrorCode::not_trusted, "this device is not paired with the other device");
      break;
    case wire::Intent::guest:
      if (!caller.guest) {
        return MarnError::make(ErrorCode::not_trusted, "this device has no guest session with the other device");
      }
      break;
    case wire::Intent::pair: {
      if (!node.core().pairing_limit().allow(caller.ip, node.clock().now())) {
        return MarnError::make(ErrorCode::rate_limited, "too many pairing attempts; try again later");
      }
      std::optional<pairing::PairingWindowGrant> window = pairing::pairing(node).take_pairing_window();
      if (!window) {
        return MarnError::make(ErrorCode::pairing_closed, "the other device is not accepting pairing right now");
      }
      node.emit(pairing::pairing(node).node_status());
      return window;
    }
  }
  return std::optional<pairing::PairingWindowGrant>{};
}
}  // namespace

boost::asio::awaitable<Result<void>> serve_further(node::Node node, quic::Connection connection, StreamSlot& slot,
                                                   DeviceId id, std::optional<std::chrono::nanoseconds> limit) {
  for (;;) {
    slot.reset();
    std::optional<Expected<quic::Stream, quic::CloseInfo>> next;
    if (limit) {
      if (auto arrived = co_await within(node.clock(), *limit, connection.accept_bidi())) next = std::move(*arrived);
    } else {
      next = co_await connection.accept_bidi();
    }
    // The peer closed, or opened nothing more in time: the connection has served its sessions.
    if (!next || !*next) co_return Result<void>{};
    slot = std::move(next->value());
    auto hello = co_await read_hello(node.clock(), slot);
    if (!hello) co_return std::move(hello).error();
    if (hello->intent != wire::Intent::transfer) co_return MarnError::protocol("expected a transfer session");
    if (!trusted(node, id)) {
      co_return MarnError::make(ErrorCode::not_trusted, "this device is not paired with the other device");
    }
    if (auto written = co_await write_ack(node, slot); !written) co_return std::move(written).error();
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    const wire::PeerHello peer_hello = wire::PeerHello::from(*hello, id);
    auto received = co_await serve_transfer(node, connection, slot, id, peer_hello);
    if (!received) co_return received;
  }
}

boost::asio::awaitable<Result<void>> serve_connection(node::Node node, quic::Connection connection, StreamSlot& slot) {
  auto id = peer::peer_device_id(connection);
  if (!id) co_return std::move(id).error();
  const AddrPort remote = session::remote_of(connection);
  Caller caller{.id = *id, .record = trusted(node, *id), .remote = remote, .ip = intake::IpKey::of(remote)};
  if (!let_in(node, caller)) co_return too_many();

  auto hello = co_await accept_hello(node.clock(), connection, slot);
  if (!hello) co_return std::move(hello).error();
  const wire::PeerHello peer_hello = wire::PeerHello::from(*hello, caller.id);
  const wire::Intent intent = hello->intent;
  if (!co_await settle(node, caller, intent)) co_return too_many();
  auto window = admit(node, caller, intent);
  if (!window) co_return std::move(window).error();

  // The peer still sends no more than the admission window holds: the full windows and the
  // one-way streams come with an accepted offer that expects file streams.
  if (auto written = co_await write_ack(node, slot); !written) co_return std::move(written).error();

  switch (intent) {
    case wire::Intent::connect:
      hold_link(node, caller.id, connection, records::path_kind_of(caller.remote));
      // The hello stream is done with; ended on both sides, it gives its place back to the
      // transfer sessions the link may carry until it closes.
      (void)slot->finish();
      co_return co_await serve_further(node, connection, slot, caller.id, std::nullopt);
    case wire::Intent::transfer: {
      auto received = co_await serve_transfer(node, connection, slot, caller.id, peer_hello);
      if (!received) co_return received;
      // As long as the sender would take to close after its transfer, it may open the next.
      co_return co_await serve_further(node, connection, slot, caller.id, reception::kCloseWaitAfterEnd);
    }
    case wire::Intent::pair:
      co_return co_await serve_pairing(node, connection, slot, caller.id, peer_hello, **window);
    case wire::Intent::guest: co_return co_await guest_accept_link(node, connection, *slot, caller.id);
  }
  co_return MarnError::protocol("expected hello");
}

}  // namespace marn::net
