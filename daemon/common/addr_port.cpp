/*
 * Converts socket addresses between text, the socket API's structures and one value type, and
 * classifies them. Addresses stay in network byte order throughout, while the port is held in host
 * order and swapped only at the sockaddr boundary. parse() reads what to_string() writes,
 * including a numeric IPv6 scope. The local-network test and the text form both use v4_mapped() to
 * spot IPv4 addresses carried in IPv6.
 */
#include "daemon/common/addr_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "daemon/base/big_endian.h"

namespace marn {
namespace {

// Ten digits are enough for 4294967295 and cannot overflow the 64-bit value, so `max` is compared
// with the true number. Signs, spaces and trailing characters fail; leading zeros pass, so "0080"
// is 80.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<AddrPort> AddrPort::parse(std::string_view text) {
  std::size_t colon;
  if (text.starts_with("[")) {
    std::size_t close = text.find(']');
    // The address itself contains colons, so the port's colon is taken only directly after the
    // bracket.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    colon = close + 1;
    std::string_view inner = text.substr(1, close - 1);
    std::uint32_t scope = 0;
    if (auto pct = inner.find('%'); pct != std::string_view::npos) {
      auto s = parse_decimal(inner.substr(pct + 1), UINT32_MAX);
      // A bare "%" fails because its number is empty; "%0" passes and equals having no scope.
      if (!s) return std::nullopt;
      scope = *s;
      inner = inner.substr(0, pct);
    }
    std::array<std::uint8_t, 16> ip;
    if (::inet_pton(AF_INET6, std::string(inner).c_str(), ip.data()) != 1) return std::nullopt;
    auto port = parse_decimal(text.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    return AddrPort::v6(ip, static_cast<std::uint16_t>(*port), scope);
  }
  // Without brackets only IPv4 is accepted: "::1:80" splits into "::1" and "80", and the first
  // part is not an IPv4 address.
  colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::array<std::uint8_t, 4> ip;
  if (::inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), ip.data()) != 1) return std::nullopt;
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  return AddrPort::v4(ip, static_cast<std::uint16_t>(*port));
}

AddrPort AddrPort::v4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
  AddrPort a;
  a.family = Family::v4;
  // The other 12 bytes stay zero from the default initialiser, which the defaulted operator==
  // relies on since it compares all 16.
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

std::optional<AddrPort> AddrPort::from_sockaddr(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return std::nullopt;
  // The length is checked before copying, so the memcpy never reads past what the caller supplied.
  // Copying also avoids relying on the alignment of `addr`.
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

socklen_t AddrPort::to_sockaddr(sockaddr_storage& out) const {
  // Clears the whole storage, so no earlier bytes remain behind the shorter structure written
  // below.
  out = {};
  if (family == Family::v4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, ip.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, ip.data(), 16);
  in6.sin6_scope_id = scope_id;
  std::memcpy(&out, &in6, sizeof in6);
  return sizeof in6;
}

bool AddrPort::is_unspecified() const {
  const std::size_t size = family == Family::v4 ? 4 : 16;
  for (std::size_t i = 0; i < size; ++i) {
    if (ip[i] != 0) return false;
  }
  return true;
}

std::optional<std::array<std::uint8_t, 4>> AddrPort::v4_mapped() const {
  if (family != Family::v6) return std::nullopt;
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return std::nullopt;
  if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

bool AddrPort::is_local_network() const {
  if (const auto v4 = family == Family::v4 ? std::optional(ipv4()) : v4_mapped()) {
    const auto& a = *v4;
    return a[0] == 10 || a[0] == 127 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
  }
  bool loopback = ip[15] == 1;
  for (int i = 0; i < 15 && loopback; ++i) loopback = ip[i] == 0;
  // The mask keeps the top two bits of the second byte, so fe80 through febf match.
  const bool link_local = ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80;
  // Ignoring the lowest bit lets both fc and fd match.
  const bool unique_local = (ip[0] & 0xfe) == 0xfc;
  return loopback || link_local || unique_local;
}

namespace {

std::string dotted(const std::uint8_t* ip) {
  char buf[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, ip, buf, sizeof buf);
  return buf;
}

// RFC 5952: lower-case hexadecimal groups without leading zeros, the longest run of two or
// more zero groups (the first of equal runs) as "::", and the dotted tail only for an
// IPv4-mapped address. inet_ntop also writes the deprecated IPv4-compatible form
// (::0.1.0.2 for ::1:2), which that text rules out.
std::string ipv6_text(const std::array<std::uint8_t, 16>& ip) {
  std::array<unsigned, 8> groups;
  for (std::size_t i = 0; i < 8; ++i) groups[i] = load_be16(&ip[2 * i]);
  // Start 8 means no run, as no group has that index.
  std::size_t best_start = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // Strictly greater, so the first of two equally long runs wins.
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  // A single zero group is written as "0", not shortened.
  if (best_length < 2) best_start = 8;

  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i supplies the last step past the run.
      i += best_length - 1;
      continue;
    }
    // No separator follows "::", which already ends in a colon: 2001, db8, five zeros and 1 become
    // "2001:db8::1".
    if (!out.empty() && out.back() != ':') out += ':';
    // A 16-bit group needs at most four hexadecimal digits; to_chars adds no terminator, so the
    // returned end bounds the append.
    char buf[4];
    auto end = std::to_chars(buf, buf + sizeof buf, groups[i], 16).ptr;
    out.append(buf, end);
  }
  return out;
}

}  // namespace

std::string AddrPort::to_string() const {
  if (family == Family::v4) return dotted(ip.data()) + ":" + std::to_string(port);
  std::string out = "[";
  // The "::ffff:" prefix is kept so that parse() gives back an IPv6 address, not a plain IPv4 one.
  if (v4_mapped())
    out += "::ffff:" + dotted(ip.data() + 12);
  else
    out += ipv6_text(ip);
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  out += "]:" + std::to_string(port);
  return out;
}

std::string AddrPort::to_shown_string() const {
  // Works on a copy, so the address itself keeps its scope for connecting.
  AddrPort unscoped = *this;
  unscoped.scope_id = 0;
  return unscoped.to_string();
}

}  // namespace marn
