/*
 * Passes side datagrams through the QUIC endpoint, and forwards binding and address folding to the
 * QUIC layer.
 */
#include "daemon/core/socket.h"

#include <utility>

namespace marn {

SideSocket::SideSocket(quic::Endpoint endpoint) : endpoint_(std::move(endpoint)) {
  // Looked up once, after the endpoint has been moved into its member; the parameter is no longer
  // usable here.
  ipv6_ = endpoint_.local_address().family() == AF_INET6;
}

std::shared_ptr<SideSocket> SideSocket::create(quic::Endpoint endpoint) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<SideSocket>(new SideSocket(std::move(endpoint)));
}

quic::SideReceiver SideSocket::subscribe() { return endpoint_.subscribe_side(); }

std::error_code SideSocket::send(const quic::SocketAddress& to, std::span<const std::uint8_t> bytes) {
  // The endpoint maps IPv4 destinations itself when its socket is IPv6.
  return endpoint_.send_raw(to, bytes);
}

namespace node {

quic::Result<int, std::error_code> bind_socket(const quic::SocketAddress& address) {
  return quic::bind_udp(address);
}

quic::SocketAddress canonical(const quic::SocketAddress& address) { return address.canonical(); }

}  // namespace node

}  // namespace marn
