/*
 * Builds the PCP and NAT-PMP requests byte by byte and decodes the answers, with numbers in
 * big-endian order. The readers check length, version and opcode before taking fields, and return
 * nothing on a mismatch, which lets a caller keep waiting for another datagram. Error results are
 * still returned as answers, for the caller to judge. The PCP reader also recognises a NAT-PMP
 * version refusal, which is how a router without PCP gives itself away.
 */
#include "daemon/core/portmap/wire.h"

#include "daemon/base/big_endian.h"

#include <algorithm>

namespace marn::portmap::wire {
namespace {

constexpr std::uint8_t kPcpVersion = 2;
constexpr std::uint8_t kPcpMap = 1;
constexpr std::uint8_t kResponseBit = 0x80;
constexpr std::uint16_t kNatPmpUnsupportedVersion = 1;


// ::ffff:a.b.c.d, the form PCP gives IPv4 addresses.
void put_mapped(std::uint8_t* p, const Ipv4& address) {
  // Writes 16 bytes from `p`; the caller provides the room.
  std::fill(p, p + 10, 0);
  p[10] = 0xFF;
  p[11] = 0xFF;
  std::copy(address.begin(), address.end(), p + 12);
}

std::optional<Ipv4> read_mapped(const std::uint8_t* p) {
  // Any other IPv6 address gives nothing, which the mapping request later reports as no usable
  // address.
  if (!std::all_of(p, p + 10, [](std::uint8_t b) { return b == 0; }) || p[10] != 0xFF || p[11] != 0xFF) {
    return std::nullopt;
  }
  return Ipv4{p[12], p[13], p[14], p[15]};
}

// A NAT-PMP answer of any opcode that says "unsupported version".
bool nat_pmp_version_refused(std::span<const std::uint8_t> d) {
  // The length test comes first because the result is read from bytes 2 and 3. Opcodes from 128 up
  // are answers.
  return d.size() >= 4 && d[0] == 0 && d[1] >= 128 && load_be16(&d[2]) == kNatPmpUnsupportedVersion;
}

}  // namespace

std::array<std::uint8_t, 60> pcp_map_request(const Ipv4& client, const Nonce& nonce, std::uint16_t internal_port,
                                             std::uint32_t lifetime) {
  // Zeroed at the start, so the reserved bytes that are not written below go out as 0.
  std::array<std::uint8_t, 60> out{};
  out[0] = kPcpVersion;
  out[1] = kPcpMap;
  store_be32(&out[4], lifetime);
  put_mapped(&out[8], client);
  std::copy(nonce.begin(), nonce.end(), &out[24]);
  out[36] = kUdp;
  store_be16(&out[40], internal_port);
  // Suggests the same port outside as inside: internal port 40000 asks for external port 40000.
  store_be16(&out[42], lifetime == 0 ? 0 : internal_port);
  put_mapped(&out[44], Ipv4{});
  return out;
}

std::optional<PcpMapAnswer> parse_pcp_map(std::span<const std::uint8_t> d) {
  // 60 bytes is the header plus the MAP part. Longer answers may carry options, which are not
  // read, but must stay a multiple of 4: 64 passes, 62 does not.
  if (d.size() < 60 || d.size() > kMaxDatagram || d.size() % 4 != 0) return std::nullopt;
  if (d[0] != kPcpVersion || d[1] != (kResponseBit | kPcpMap)) return std::nullopt;
  PcpMapAnswer answer{.result = d[3],
                      .lifetime = load_be32(&d[4]),
                      .nonce = {},
                      .protocol = d[36],
                      .internal_port = load_be16(&d[40]),
                      .external_port = load_be16(&d[42]),
                      .external_address = read_mapped(&d[44])};
  // Bytes 24 to 35, the 12 of the nonce; the end pointer is exclusive.
  std::copy(&d[24], &d[36], answer.nonce.begin());
  return answer;
}

std::optional<PcpOutcome> read_pcp(std::span<const std::uint8_t> d, const Nonce& nonce, std::uint16_t internal_port) {
  if (auto answer = parse_pcp_map(d)) {
    // The result is not looked at here, so a refusal of this request is returned as well.
    if (answer->nonce != nonce || answer->internal_port != internal_port || answer->protocol != kUdp) {
      return std::nullopt;
    }
    return PcpOutcome{*answer};
  }
  // No datagram can match both forms, as byte 0 is 2 for PCP and 0 for NAT-PMP.
  if (nat_pmp_version_refused(d)) return PcpOutcome{NatPmpOnly{}};
  return std::nullopt;
}

std::array<std::uint8_t, 2> nat_pmp_address_request() { return {0, 0}; }

std::array<std::uint8_t, 12> nat_pmp_map_request(std::uint16_t internal_port, std::uint32_t lifetime) {
  std::array<std::uint8_t, 12> out{};
  out[1] = 1;  // UDP
  store_be16(&out[4], internal_port);
  store_be16(&out[6], lifetime == 0 ? 0 : internal_port);
  store_be32(&out[8], lifetime);
  return out;
}

std::optional<NatPmpAddress> read_nat_pmp_address(std::span<const std::uint8_t> d) {
  if (d.size() < 4 || d[0] != 0 || d[1] < 128) return std::nullopt;
  const std::uint16_t result = load_be16(&d[2]);
  // Taken before the opcode and length checks below, so a refusal of only 4 bytes, under any
  // answer opcode, still counts.
  if (result == kNatPmpUnsupportedVersion) return NatPmpAddress{result, std::nullopt};
  if (d[1] != 128) return std::nullopt;
  if (d.size() == 12) {
    if (result != 0) return NatPmpAddress{result, std::nullopt};
    return NatPmpAddress{result, Ipv4{d[8], d[9], d[10], d[11]}};
  }
  // An error may come without the address field, from 8 bytes up; a success needs exactly 12.
  if (d.size() >= 8 && result != 0) return NatPmpAddress{result, std::nullopt};
  return std::nullopt;
}

std::optional<NatPmpMapAnswer> read_nat_pmp_map(std::span<const std::uint8_t> d, std::uint16_t internal_port) {
  if (d.size() != 16 || d[0] != 0 || d[1] != 129) return std::nullopt;
  const std::uint16_t result = load_be16(&d[2]);
  // A version refusal is not an answer here; the address exchange, which runs before a mapping is
  // requested, reports it.
  if (result == kNatPmpUnsupportedVersion || load_be16(&d[8]) != internal_port) return std::nullopt;
  return NatPmpMapAnswer{result, load_be16(&d[10]), load_be32(&d[12])};
}

// Codes 0 and 1 have no text because the mapping request deals with both before asking for one.
// They, and codes above 13, give the unknown text.
std::string pcp_result_text(std::uint8_t code) {
  static constexpr const char* kTexts[] = {
      nullptr,
      nullptr,
      "not authorized",
      "malformed request",
      "unsupported operation",
      "unsupported option",
      "malformed option",
      "network failure",
      "no resources",
      "unsupported protocol",
      "quota exceeded",
      "cannot provide the external address",
      "address mismatch",
      "too many remote peers",
  };
  if (code < std::size(kTexts) && kTexts[code]) return kTexts[code];
  return "unknown result code";
}

std::string nat_pmp_result_text(std::uint16_t code) {
  static constexpr const char* kTexts[] = {
      nullptr,
      "unsupported version",
      "not authorized or refused",
      "network failure",
      "out of resources",
      "unsupported operation",
  };
  // The bound is tested before the table is indexed, since the code comes from the network: 6 or
  // 65535 gives the unknown text, as does 0 through its null entry.
  if (code < std::size(kTexts) && kTexts[code]) return kTexts[code];
  return "unknown result code";
}

}  // namespace marn::portmap::wire
