// The device's self-signed X.509 certificate (RFC 5280, RFC 8410), written by hand: every
// field but the serial, the key and the signature is the same on every device, and Ed25519
// signs deterministically, so the bytes are those the TLS library wrote for the same fields
// in earlier versions, without loading it at start.
#include <sodium.h>

#include <initializer_list>
#include <string_view>

#include "daemon/core/identity/identity.h"

namespace marn::identity::certificate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Nothing reads the name; it is the same on every device.
constexpr std::string_view kCommonName = "Ondrix Marn device";
constexpr std::string_view kSubjectAltName = "ondrix-marn";
// 1975-01-01 as UTCTime and 4096-01-01 as GeneralizedTime: valid whatever a clock says.
constexpr std::string_view kNotBefore = "750101000000Z";
constexpr std::string_view kNotAfter = "40960101000000Z";

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void put(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void put_head(Bytes& out, std::uint8_t tag, std::size_t length) {
  out.push_back(tag);
  if (length >= 256) {
    put(out, {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  } else if (length >= 128) {
    put(out, {0x81, static_cast<std::uint8_t>(length)});
  } else {
    out.push_back(static_cast<std::uint8_t>(length));
  }
}

void put_tlv(Bytes& out, std::uint8_t tag, std::span<const std::uint8_t> body) {
  put_head(out, tag, body.size());
  put(out, body);
}

// SEQUENCE { OID 1.3.101.112 }: Ed25519, for the signature and for the key.
void put_ed25519(Bytes& out) { put(out, {0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70}); }

// Issuer and subject: SEQUENCE { SET { SEQUENCE { OID 2.5.4.3, PrintableString } } }.
void put_name(Bytes& out) {
  put(out, {0x30, 0x1D, 0x31, 0x1B, 0x30, 0x19, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, kCommonName.size()});
  put(out, kCommonName);
}

void put_validity(Bytes& out) {
  put(out, {0x30, 0x20, 0x17, kNotBefore.size()});
  put(out, kNotBefore);
  put(out, {0x18, kNotAfter.size()});
  put(out, kNotAfter);
}

// [3] { SEQUENCE { SEQUENCE { OID 2.5.29.17, OCTET STRING { SEQUENCE { [2] dNSName } } } } }:
// the subject alternative name, not critical, the only extension.
void put_extensions(Bytes& out) {
  put(out, {0xA3, 0x1A, 0x30, 0x18, 0x30, 0x16, 0x06, 0x03, 0x55, 0x1D, 0x11, 0x04, 0x0F, 0x30, 0x0D, 0x82,
            kSubjectAltName.size()});
  put(out, kSubjectAltName);
}

// The serial: the first 20 bytes of SHA-256 of the public key with the top bit cleared,
// without leading zero bytes that DER would not write.
Bytes serial_of(std::span<const std::uint8_t> public_key) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, public_key.data(), public_key.size());
  Bytes serial(digest, digest + 20);
  serial[0] &= 0x7F;
  while (serial.size() > 1 && serial[0] == 0 && (serial[1] & 0x80) == 0) serial.erase(serial.begin());
  return serial;
}

Bytes to_be_signed(const Ed25519KeyPair& pair) {
  Bytes body;
  put(body, {0xA0, 0x03, 0x02, 0x01, 0x02});  // version 3
  put_tlv(body, 0x02, serial_of(pair.public_key));
  put_ed25519(body);
  put_name(body);
  put_validity(body);
  put_name(body);
  put(body, {0x30, 0x2A});
  put_ed25519(body);
  put(body, {0x03, 0x21, 0x00});  // BIT STRING, no unused bits
  put(body, pair.public_key);
  put_extensions(body);
  Bytes tbs;
  put_tlv(tbs, 0x30, body);
  return tbs;
}

}  // namespace

Result<std::vector<std::uint8_t>> self_signed(const Ed25519KeyPair& pair) {
  Bytes body = to_be_signed(pair);
  auto signature = sign_with_seed(pair.seed.span(), body);
  if (!signature) return MarnError::make(ErrorCode::internal, "certificate creation failed: the key was refused");
  put_ed25519(body);
  put(body, {0x03, 0x41, 0x00});
  put(body, *signature);
  Bytes out;
  put_tlv(out, 0x30, body);
  return out;
}

}  // namespace marn::identity::certificate
