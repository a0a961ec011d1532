#pragma once
// The router's port-mapping messages: PCP MAP (RFC 6887) and NAT-PMP (RFC 6886), built and
// read strictly. Every reader takes a datagram straight from the network and answers nothing
// for anything that is not exactly the answer it waits for.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace marn::portmap {

using Ipv4 = std::array<std::uint8_t, 4>;
using Nonce = std::array<std::uint8_t, 12>;

inline constexpr std::uint16_t kRouterPort = 5351;
inline constexpr std::size_t kMaxDatagram = 1100;

}  // namespace marn::portmap

namespace marn::portmap::wire {

inline constexpr std::uint8_t kUdp = 17;

// A mapping request; lifetime 0 is the release of the mapping (suggested port 0).
std::array<std::uint8_t, 60> pcp_map_request(const Ipv4& client, const Nonce& nonce, std::uint16_t internal_port,
                                             std::uint32_t lifetime);

struct PcpMapAnswer {
  std::uint8_t result = 0;
  std::uint32_t lifetime = 0;
  Nonce nonce{};
  std::uint8_t protocol = 0;
  std::uint16_t internal_port = 0;
  std::uint16_t external_port = 0;
  std::optional<Ipv4> external_address;  // only an IPv4-mapped address counts

  bool operator==(const PcpMapAnswer&) const = default;
};

std::optional<PcpMapAnswer> parse_pcp_map(std::span<const std::uint8_t> datagram);

// A router that answers the PCP request in NAT-PMP "unsupported version".
struct NatPmpOnly {
  bool operator==(const NatPmpOnly&) const = default;
};
using PcpOutcome = std::variant<PcpMapAnswer, NatPmpOnly>;

// The PCP reader: an answer to this very request (nonce, internal port, UDP), or the sign
// that the router speaks NAT-PMP only.
std::optional<PcpOutcome> read_pcp(std::span<const std::uint8_t> datagram, const Nonce& nonce,
                                   std::uint16_t internal_port);

std::array<std::uint8_t, 2> nat_pmp_address_request();
// A UDP mapping request; lifetime 0 is the release (suggested port 0).
std::array<std::uint8_t, 12> nat_pmp_map_request(std::uint16_t internal_port, std::uint32_t lifetime);

struct NatPmpAddress {
  std::uint16_t result = 0;
  std::optional<Ipv4> address;  // from a 12-byte answer

  bool operator==(const NatPmpAddress&) const = default;
};
std::optional<NatPmpAddress> read_nat_pmp_address(std::span<const std::uint8_t> datagram);

struct NatPmpMapAnswer {
  std::uint16_t result = 0;
  std::uint16_t external_port = 0;
  std::uint32_t lifetime = 0;

  bool operator==(const NatPmpMapAnswer&) const = default;
};
std::optional<NatPmpMapAnswer> read_nat_pmp_map(std::span<const std::uint8_t> datagram, std::uint16_t internal_port);

std::string pcp_result_text(std::uint8_t code);
std::string nat_pmp_result_text(std::uint16_t code);

}  // namespace marn::portmap::wire
