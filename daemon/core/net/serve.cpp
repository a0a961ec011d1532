#include "daemon/core/net/serve.h"

#include <chrono>
#include <mutex>

#include "daemon/core/net/device_connections.h"
#include "daemon/core/net/handover.h"
#include "daemon/core/node/inner.h"
#include "daemon/core/pairing/sessions.h"
#include "daemon/core/session/session.h"
#include "daemon/async/within.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/receiving/receive_registered.h"
#include "daemon/core/trust/devices.h"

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

bool take_token(node::Limiter<receive::IpKey>& limit, const receive::IpKey& key, async::MonoTime now) {
  std::lock_guard lock(limit.mu);
  return limit.limiter.allow(key, now);
}

boost::asio::awaitable<bool> settled(const node::Node& node, const DeviceId& id, std::function<bool()> condition) {
  auto done = co_await within(node.clock(), kSettleLimit, pairing::after_pairing(node, id, std::move(condition)));
  co_return done&&* done;
}

boost::asio::awaitable<Result<void>> serve_pairing(const node::Node& node, quic::Connection connection,
                                                   StreamSlot& slot, const DeviceId& id, wire::PeerHello hello,
                                                   pairing::PairingWindowGrant window) {
  // From here the pairing exchange owns the stream: no generic "error" goes on it.
  quic::Stream stream = std::move(*slot);
  slot.reset();
  QuicChannel channel = quic_channel(stream, connection, node.clock());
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
  trust::note_connected(node, id, remote_of(connection));
  queue::queue_kick(node, id);
  co_return co_await receive_transfer(node, connection, *slot, *record, hello.can_resume(), /*keep_connection=*/true);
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
    auto received = co_await serve_transfer(node, connection, slot, id, wire::PeerHello::from(*hello, id));
    if (!received) co_return received;
  }
}

boost::asio::awaitable<Result<void>> serve_connection(node::Node node, quic::Connection connection, StreamSlot& slot) {
  node::Inner& inner = node.inner();
  async::Clock& clock = node.clock();

  // Identify, then count a paired peer or limit an unpaired one.
  auto id = peer::peer_device_id(connection);
  if (!id) co_return std::move(id).error();
  std::optional<identity::TrustedDevice> record = trusted(node, *id);
  const AddrPort remote = remote_of(connection);
  const receive::IpKey ip = receive::IpKey::of(remote);
  std::optional<DeviceConnection> place;
  const MarnError too_many = MarnError::make(ErrorCode::rate_limited, "too many connections");
  if (record) {
    {
      std::lock_guard lock(inner.net.incoming_mu);
      ++inner.net.incoming.trusted;
    }
    auto taken = DeviceConnection::take(node, *id);
    if (!taken) co_return too_many;
    place.emplace(std::move(*taken));
  } else if (!take_token(inner.connection_limit, ip, clock.now())) {
    co_return too_many;
  }

  // The hello stream, then the hello: each wait has its own limit.
  auto accepted = co_await within(clock, kStreamLimit, connection.accept_bidi());
  if (!accepted) co_return wire::no_hello_timeout();
  if (!*accepted) co_return peer::connection_error(std::move(accepted->error()));
  slot = std::move(accepted->value());
  auto hello = co_await read_hello(clock, slot);
  if (!hello) co_return std::move(hello).error();
  const wire::PeerHello peer_hello = wire::PeerHello::from(*hello, *id);
  const wire::Intent intent = hello->intent;

  // Settle trust: a pairing with this device that is just finishing counts.
  if (!record && (intent == wire::Intent::transfer || intent == wire::Intent::connect)) {
    if (co_await settled(node, *id, [&] { return trusted(node, *id).has_value(); })) record = trusted(node, *id);
  }
  bool guest = false;
  if (intent == wire::Intent::guest) guest = co_await settled(node, *id, [&] { return guest_knows(node, *id); });
  if (guest && !place) {
    auto taken = DeviceConnection::take(node, *id);
    if (!taken) co_return too_many;
    place.emplace(std::move(*taken));
  }

  // Admit by intent.
  std::optional<pairing::PairingWindowGrant> window;
  switch (intent) {
    case wire::Intent::transfer:
    case wire::Intent::connect:
      if (!record) co_return MarnError::make(ErrorCode::not_trusted, "this device is not paired with the other device");
      break;
    case wire::Intent::guest:
      if (!guest) {
        co_return MarnError::make(ErrorCode::not_trusted, "this device has no guest session with the other device");
      }
      break;
    case wire::Intent::pair:
      if (!take_token(inner.pairing_limit, ip, clock.now())) {
        co_return MarnError::make(ErrorCode::rate_limited, "too many pairing attempts; try again later");
      }
      window = pairing::take_pairing_window(node);
      if (!window) {
        co_return MarnError::make(ErrorCode::pairing_closed, "the other device is not accepting pairing right now");
      }
      node.emit(node.status());
      break;
  }

  // The peer still sends no more than the admission window holds: the full windows and the
  // one-way streams come with an accepted offer that expects file streams.
  if (auto written = co_await write_ack(node, slot); !written) co_return std::move(written).error();

  switch (intent) {
    case wire::Intent::connect:
      hold_link(node, *id, connection, records::path_kind_of(remote));
      // The hello stream is done with; ended on both sides, it gives its place back to the
      // transfer sessions the link may carry until it closes.
      (void)slot->finish();
      co_return co_await serve_further(node, connection, slot, *id, std::nullopt);
    case wire::Intent::transfer: {
      auto received = co_await serve_transfer(node, connection, slot, *id, peer_hello);
      if (!received) co_return received;
      // As long as the sender would take to close after its transfer, it may open the next.
      co_return co_await serve_further(node, connection, slot, *id, transfer::kCloseWaitAfterEnd);
    }
    case wire::Intent::pair: co_return co_await serve_pairing(node, connection, slot, *id, peer_hello, *window);
    case wire::Intent::guest: co_return co_await guest_accept_link(node, connection, *slot, *id);
  }
  co_return MarnError::protocol("expected hello");
}

}  // namespace marn::net
