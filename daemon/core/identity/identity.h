#pragma once
// The device identity: an Ed25519 key pair, its PKCS#8 document and a self-signed
// certificate that carries the public key. Immutable once made.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::identity {

using Signature = std::array<std::uint8_t, 64>;

// A key pair as taken apart from (or made into) a PKCS#8 document.
struct Ed25519KeyPair {
  SecretBytes pkcs8;                     // the document as stored
  SecretBytes seed;                      // the 32-byte private seed
  std::vector<std::uint8_t> public_key;  // 32 bytes
};

class Identity {
public:
  // A new key from the operating system's entropy, stored as an 83-byte PKCS#8 v2 document.
  static Result<Identity> generate();
  // An Ed25519 PKCS#8 document, version 1 or 2; the bytes are kept as they were stored.
  static Result<Identity> from_pkcs8(std::span<const std::uint8_t> bytes);
  // Builds the certificate for the pair.
  static Result<Identity> from_key_pair(Ed25519KeyPair pair);

  // Pure Ed25519 (RFC 8032) over `message`.
  Result<Signature> sign(std::span<const std::uint8_t> message) const;

  const SecretBytes& pkcs8() const { return pkcs8_; }
  const std::vector<std::uint8_t>& certificate() const { return certificate_; }
  const DeviceId& device_id() const { return device_id_; }

  // What the TLS layer loads its credentials from.
  SecretBytes seed() const;
  const DeviceId::Bytes& public_key() const { return device_id_.bytes(); }

private:
  Identity(SecretBytes pkcs8, std::vector<std::uint8_t> certificate, DeviceId device_id)
      : pkcs8_(std::move(pkcs8)), certificate_(std::move(certificate)), device_id_(device_id) {}

  SecretBytes pkcs8_;  // zeroed when the identity goes
  std::vector<std::uint8_t> certificate_;
  DeviceId device_id_;
};

// Signing as this device without holding the key (the node answers from its Identity).
class IdentityKey {
public:
  virtual ~IdentityKey() = default;
  virtual DeviceId device_id() const = 0;
  virtual Result<Signature> sign(std::span<const std::uint8_t> message) const = 0;
};

// Pure Ed25519 (RFC 8032) over `message` with the key of a 32-byte seed; nothing when the
// seed is refused.
std::optional<Signature> sign_with_seed(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message);

namespace certificate {

// The DER certificate of the pair's public key, signed by the pair itself.
Result<std::vector<std::uint8_t>> self_signed(const Ed25519KeyPair& pair);

}  // namespace certificate

namespace pkcs8 {

inline constexpr std::size_t kV2Size = 83;
inline constexpr std::size_t kV1Size = 48;

// The 83-byte OneAsymmetricKey v2 document of a seed and its public key.
SecretBytes encode_v2(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> public_key);
// Version 1 (public key computed) or version 2 (public key checked against the seed);
// nothing for anything else.
std::optional<Ed25519KeyPair> parse(std::span<const std::uint8_t> bytes);

}  // namespace pkcs8

}  // namespace marn::identity
