#pragma once
// The daemon's one UDP socket: binding it, folding dual-stack addresses, and the side
// datagrams (hole punching, address discovery) that share it with QUIC.
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include "daemon/quic/endpoint.h"
#include "daemon/quic/side_socket.h"
#include "daemon/quic/types.h"

namespace marn {

// The QUIC endpoint owns the socket and copies every small datagram that begins with a
// byte 0 to 3 into a queue of the 32 most recent ones; this is the handle the rest of the
// daemon holds to that queue and to the socket's sending side. Every operation runs on the
// endpoint's executor.
class SideSocket {
public:
  static std::shared_ptr<SideSocket> create(quic::Endpoint endpoint);

  // Items that arrive from now on; dropping the receiver ends the subscription. With no
  // receiver nothing is copied.
  quic::SideReceiver subscribe();
  // One datagram, without waiting; an IPv4 destination goes out IPv4-mapped from an IPv6
  // socket.
  std::error_code send(const quic::SocketAddress& to, std::span<const std::uint8_t> bytes);

  bool ipv6() const { return ipv6_; }
  quic::SocketAddress local_address() const { return endpoint_.local_address(); }

private:
  explicit SideSocket(quic::Endpoint endpoint);

  quic::Endpoint endpoint_;
  bool ipv6_ = false;
};

namespace node {

// A non-blocking UDP socket bound to `address`, dual stack when it is IPv6, with 4 MiB
// buffers requested (the system may grant less). No address reuse: a port in use fails
// with EADDRINUSE and leaves nothing open. The caller owns the descriptor.
quic::Result<int, std::error_code> bind_socket(const quic::SocketAddress& address);

// ::ffff:a.b.c.d with port p becomes a.b.c.d with port p; every other address is kept.
quic::SocketAddress canonical(const quic::SocketAddress& address);

}  // namespace node

}  // namespace marn
