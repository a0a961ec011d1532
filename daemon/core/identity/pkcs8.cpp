// PKCS#8 documents of Ed25519 keys (RFC 5958, RFC 8410), written and read by hand: the
// TLS library cannot parse version 2, and the layouts are fixed.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "daemon/core/identity/identity.h"

#include "daemon/base/constant_time.h"

namespace marn::identity::pkcs8 {
namespace {

// SEQUENCE { INTEGER 1, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING seed } ...
constexpr std::uint8_t kV2Head[] = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                    0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// ... [1] BIT STRING (no unused bits) public key }
constexpr std::uint8_t kV2PublicKeyHead[] = {0x81, 0x21, 0x00};
constexpr std::uint8_t kV1Head[] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                    0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> head) {
  return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

}  // namespace

SecretBytes encode_v2(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> public_key) {
  SecretBytes doc(kV2Size);
  std::uint8_t* out = doc.data();
  out = std::copy(std::begin(kV2Head), std::end(kV2Head), out);
  out = std::copy(seed.begin(), seed.begin() + 32, out);
  out = std::copy(std::begin(kV2PublicKeyHead), std::end(kV2PublicKeyHead), out);
  std::copy(public_key.begin(), public_key.begin() + 32, out);
  return doc;
}

std::optional<Ed25519KeyPair> parse(std::span<const std::uint8_t> bytes) {
  bool v2 =
      bytes.size() == kV2Size && starts_with(bytes, kV2Head) && starts_with(bytes.subspan(16 + 32), kV2PublicKeyHead);
  bool v1 = bytes.size() == kV1Size && starts_with(bytes, kV1Head);
  if (!v1 && !v2) return std::nullopt;

  Ed25519KeyPair pair;
  pair.pkcs8 = SecretBytes(bytes);
  pair.seed = SecretBytes(bytes.subspan(16, 32));
  pair.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  SecretBytes secret(crypto_sign_SECRETKEYBYTES);
  if (sodium_init() < 0 || crypto_sign_seed_keypair(pair.public_key.data(), secret.data(), pair.seed.data()) != 0)
    return std::nullopt;
  if (v2 && !equal_constant_time(pair.public_key, std::span<const std::uint8_t>(bytes.data() + 16 + 32 + 3, 32)))
    return std::nullopt;  // a public key that does not belong to the seed
  return pair;
}

}  // namespace marn::identity::pkcs8
