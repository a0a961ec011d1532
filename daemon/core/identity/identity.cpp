/*
 * Makes the device identity and signs with it. A fresh seed or a stored PKCS#8 document becomes a
 * key pair, and both ways end in from_key_pair(), which has the certificate signed and takes the
 * device id from the public key. The finished Identity keeps its private key only inside the
 * PKCS#8 document, so sign() and seed() parse that document again on each call.
 */
#include "daemon/core/identity/identity.h"

#include <sodium.h>

#include <cstring>
#include <string>

namespace marn::identity {

Result<Identity> Identity::generate() {
  if (sodium_init() < 0) return MarnError::make(ErrorCode::internal, "key generation failed: libsodium did not start");
  SecretBytes seed(crypto_sign_SEEDBYTES);
  fill_random(seed.span());
  Ed25519KeyPair pair;
  pair.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  SecretBytes secret(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_seed_keypair(pair.public_key.data(), secret.data(), seed.data()) != 0)
    return MarnError::make(ErrorCode::internal, "key generation failed: the key pair was refused");
  // Encoded while `seed` still holds the bytes; the next line moves them into the pair.
  pair.pkcs8 = pkcs8::encode_v2(seed.span(), pair.public_key);
  pair.seed = std::move(seed);
  return from_key_pair(std::move(pair));
}

Result<Identity> Identity::from_pkcs8(std::span<const std::uint8_t> bytes) {
  auto pair = pkcs8::parse(bytes);
  if (!pair) return MarnError::make(ErrorCode::internal, "the stored device key is not readable");
  return from_key_pair(std::move(*pair));
}

Result<Identity> Identity::from_key_pair(Ed25519KeyPair pair) {
  // Checked before the id is copied, because memcpy below does not look at the vector's length.
  if (pair.public_key.size() != 32) return MarnError::make(ErrorCode::internal, "unexpected public key length");
  auto certificate = certificate::self_signed(pair);
  if (!certificate.ok()) return std::move(certificate).error();
  DeviceId::Bytes id;
  std::memcpy(id.data(), pair.public_key.data(), id.size());
  return Identity(std::move(pair.pkcs8), std::move(certificate).value(), DeviceId(id));
}

Result<Signature> Identity::sign(std::span<const std::uint8_t> message) const {
  auto pair = pkcs8::parse(pkcs8_.span());
  // A document that does not parse and a refused seed both end as an empty signature, reported as
  // one error.
  auto signature = pair ? sign_with_seed(pair->seed.span(), message) : std::nullopt;
  if (!signature) return MarnError::make(ErrorCode::key_store_unavailable, "the device key could not be used to sign");
  return *signature;
}

SecretBytes Identity::seed() const {
  auto pair = pkcs8::parse(pkcs8_.span());
  // An empty result means the document could not be parsed, so callers must check the size.
  return pair ? std::move(pair->seed) : SecretBytes();
}

std::optional<Signature> sign_with_seed(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> message) {
  SecretBytes secret(crypto_sign_SECRETKEYBYTES);
  std::vector<std::uint8_t> public_key(crypto_sign_PUBLICKEYBYTES);
  // The length is tested first because libsodium takes a bare pointer and reads
  // crypto_sign_SEEDBYTES from it.
  if (seed.size() != crypto_sign_SEEDBYTES ||
      crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data()) != 0)
    return std::nullopt;
  Signature signature;
  unsigned long long length = 0;
  if (crypto_sign_detached(signature.data(), &length, message.data(), message.size(), secret.data()) != 0 ||
      length != signature.size())
    return std::nullopt;
  return signature;
}

}  // namespace marn::identity
