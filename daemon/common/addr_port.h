#pragma once
// An IPv4 or IPv6 socket address as records and events carry it, with the text form the
// application reads: "192.0.2.7:47470", "[fe80::1%4]:47470".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace marn {

struct AddrPort {
  enum class Family : std::uint8_t { v4, v6 };

  Family family = Family::v4;
  std::array<std::uint8_t, 16> ip{};  // network order; an IPv4 address uses the first 4 bytes
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only

  static AddrPort v4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);
  static AddrPort v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port, std::uint32_t scope_id = 0);
  // From what the socket API returns; nothing for other families or a short length.
  static std::optional<AddrPort> from_sockaddr(const sockaddr* addr, socklen_t len);
  // The text form: "192.0.2.7:47470", "[fe80::1%4]:47470" (a numeric scope only).
  static std::optional<AddrPort> parse(std::string_view text);
  // For the socket API; returns the length used.
  socklen_t to_sockaddr(sockaddr_storage& out) const;

  // 0.0.0.0 or ::.
  bool is_unspecified() const;

  std::array<std::uint8_t, 4> ipv4() const { return {ip[0], ip[1], ip[2], ip[3]}; }
  // a.b.c.d for ::ffff:a.b.c.d.
  std::optional<std::array<std::uint8_t, 4>> v4_mapped() const;
  // IPv4, or IPv6 holding a mapped IPv4 address.
  bool is_ipv4() const { return family == Family::v4 || v4_mapped().has_value(); }
  // On this network only: loopback, private IPv4 ranges, link-local (169.254/16, fe80::/10)
  // and unique local IPv6 (fc00::/7), IPv4-mapped addresses by their IPv4 address.
  bool is_local_network() const;

  // IPv4 dotted with ":port"; IPv6 in RFC 5952 form in brackets, "%scope" inside them when
  // the scope id is not 0.
  std::string to_string() const;
  // As to_string, but never with "%scope": the form the application is shown, to which an
  // interface index of this computer means nothing.
  std::string to_shown_string() const;

  bool operator==(const AddrPort&) const = default;
};

}  // namespace marn
