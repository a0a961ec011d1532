/*
 * Builds the binding request and takes the caller's outside address from the answer. Both steps
 * need the same transaction id: the request carries it, the answer must repeat it, and it unmasks
 * part of an IPv6 address. parse_response checks the header, then walks the attributes until
 * xor_mapped can decide.
 */
#include "daemon/common/reflect.h"

#include "daemon/base/big_endian.h"

#include <algorithm>

namespace marn::reflect {
namespace {

constexpr std::array<std::uint8_t, 4> kCookie = {0x21, 0x12, 0xA4, 0x42};
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kPadding = 0x0026;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::size_t kHeader = 20;
constexpr std::size_t kMaxAnswer = 512;

std::optional<AddrPort> xor_mapped(std::span<const std::uint8_t> value, const TransactionId& id) {
  if (value.size() < 4) return std::nullopt;
  const std::uint8_t family = value[1];
  // The mask is the first two cookie bytes: 0x3112 on the wire gives 0x1000, port 4096.
  const auto port = static_cast<std::uint16_t>(load_be16(&value[2]) ^ 0x2112);
  if (family == 1 && value.size() == 8) {
    std::array<std::uint8_t, 4> ip;
    for (std::size_t i = 0; i < 4; ++i) ip[i] = value[4 + i] ^ kCookie[i];
    return AddrPort::v4(ip, port);
  }
  if (family == 2 && value.size() == 20) {
    std::array<std::uint8_t, 16> ip;
    // The first 4 bytes are masked with the cookie, the other 12 with the transaction id.
    for (std::size_t i = 0; i < 16; ++i) ip[i] = value[4 + i] ^ (i < 4 ? kCookie[i] : id[i - 4]);
    return AddrPort::v6(ip, port);
  }
  return std::nullopt;
}

}  // namespace

std::array<std::uint8_t, kRequestSize> binding_request(const TransactionId& id) {
  std::array<std::uint8_t, kRequestSize> out{};
  store_be16(&out[0], kBindingRequest);
  store_be16(&out[2], kRequestSize - kHeader);
  std::copy(kCookie.begin(), kCookie.end(), &out[4]);
  std::copy(id.begin(), id.end(), &out[8]);
  store_be16(&out[20], kPadding);
  // An attribute's length leaves out its own 4-byte header: 64 - 20 - 4 = 40.
  store_be16(&out[22], kRequestSize - kHeader - 4);
  return out;
}

std::optional<AddrPort> parse_response(std::span<const std::uint8_t> answer, const TransactionId& id) {
  if (answer.size() < kHeader || answer.size() > kMaxAnswer) return std::nullopt;
  if (load_be16(&answer[0]) != kBindingSuccess || !std::equal(kCookie.begin(), kCookie.end(), &answer[4])) {
    return std::nullopt;
  }
  const std::size_t length = load_be16(&answer[2]);
  // The stated length must account for the whole datagram, so cut or trailing bytes are refused.
  if (answer.size() != length + kHeader || length < 4) return std::nullopt;
  if (!std::equal(id.begin(), id.end(), &answer[8])) return std::nullopt;
  std::span<const std::uint8_t> rest = answer.subspan(kHeader);
  while (rest.size() >= 4) {
    const std::uint16_t type = load_be16(&rest[0]);
    const std::size_t size = load_be16(&rest[2]);
    // Values are padded to a multiple of 4: a size of 5 takes 4 + 8 = 12 bytes. The bound is
    // checked before subspan, which is undefined past the end.
    const std::size_t padded = 4 + (size + 3) / 4 * 4;
    if (padded > rest.size()) return std::nullopt;
    if (type == kXorMappedAddress) return xor_mapped(rest.subspan(4, size), id);
    rest = rest.subspan(padded);
  }
  return std::nullopt;
}

}  // namespace marn::reflect
