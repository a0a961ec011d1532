/*
 * Builds address values from raw bytes or socket structures and prints them as text. from_sockaddr
 * ends in v4 or v6, and ports are kept in host byte order from there on.
 */
#include "daemon/core/common/addr_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace marn {

// An IPv4 address takes up only the first four bytes of the 16-byte ip.
AddrPort AddrPort::v4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
  AddrPort a;
  a.family = Family::v4;
  std::memcpy(a.ip.data(), ip.data(), 4);
  a.port = port;
  return a;
}

AddrPort AddrPort::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t scope_id) {
  AddrPort a;
  a.family = Family::v6;
  a.ip = ip;
  a.port = port;
  a.scope_id = scope_id;
  return a;
}

// The length is checked for each family before the copy, so a short structure gives nothing
// instead of being read past its end. Copying into a local also avoids relying on the alignment of
// addr.
std::optional<AddrPort> AddrPort::from_sockaddr(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return std::nullopt;
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    std::array<std::uint8_t, 4> ip;
    std::memcpy(ip.data(), &in.sin_addr, 4);
    return v4(ip, ntohs(in.sin_port));
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    std::array<std::uint8_t, 16> ip;
    std::memcpy(ip.data(), &in6.sin6_addr, 16);
    return v6(ip, ntohs(in6.sin6_port), in6.sin6_scope_id);
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 4>> AddrPort::v4_mapped() const {
  if (family != Family::v6) return std::nullopt;
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return std::nullopt;
  if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

std::string AddrPort::to_string() const {
  char buf[INET6_ADDRSTRLEN];
  if (family == Family::v4) {
    ::inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
  }
  ::inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  // The brackets keep the port's colon apart from those of the address; scope 3 gives
  // "[fe80::1%3]:8080".
  std::string out = "[";
  out += buf;
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  out += "]:" + std::to_string(port);
  return out;
}

}  // namespace marn
