/*
 * Opens an outgoing session on a connection that already exists: it takes the peer's device id
 * from the connection, opens a stream, writes the hello and waits a limited time for the answer.
 * Each step returns its own error at once, and the stream reaches the caller only after the answer
 * has been accepted. Two helpers convert addresses between the daemon's form and the QUIC layer's.
 */
#include "daemon/core/session/session.h"

#include "daemon/async/race.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/peer/tls.h"

namespace marn::session {

boost::asio::awaitable<Result<Session>> Sessions::open(quic::Connection connection, wire::Intent intent) const {
  auto peer = peer::peer_device_id(connection);
  if (!peer) co_return std::move(peer).error();
  auto opened = co_await connection.open_bidi();
  if (!opened) co_return peer::connection_error(std::move(opened.error()));
  quic::Stream stream = std::move(*opened);
  const wire::Msg hello = wire::make_hello(settings_.snapshot().device_name, overrides_.capabilities(), intent);
  if (auto written = co_await peer::write_msg(stream, hello); !written) co_return std::move(written).error();

  async::Clock& clock = clock_;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  async::StopSignal never;
  auto answer = co_await async::race(clock, std::move(never), clock.deadline_after(wire::kHelloAnswerLimit),
                                     peer::read_msg(stream));
  // Index 2 is the finished read; every other outcome of the race is reported as a timeout.
  if (answer.index() != 2) co_return wire::hello_answer_timeout();
  Result<wire::Msg>& read = std::get<2>(answer);
  if (!read) co_return std::move(read).error();
  // The answer is judged together with the id taken from the connection, not by its own content
  // alone.
  auto hello_peer = wire::judge_hello_answer(*read, *peer);
  if (!hello_peer) co_return std::move(hello_peer).error();
  co_return Session{.stream = std::move(stream), .peer = std::move(*hello_peer)};
}

AddrPort remote_of(const quic::Connection& connection) {
  const quic::SocketAddress remote = connection.remote_address().canonical();
  // An address that cannot be converted gives a default AddrPort and no error.
  return AddrPort::from_sockaddr(remote.data(), remote.len).value_or(AddrPort{});
}

quic::SocketAddress to_quic(const AddrPort& address) {
  // The storage type is large enough for IPv4 and IPv6 alike; len tells how much of it is filled.
  sockaddr_storage storage{};
  const socklen_t len = address.to_sockaddr(storage);
  return quic::SocketAddress::from(reinterpret_cast<const sockaddr*>(&storage), len);
}

}  // namespace marn::session
