#include "daemon/core/identity/identity.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sodium.h>

#include <cstring>
#include <string>

namespace marn::identity {
namespace {

// Nothing reads the name; it is the same on every device.
constexpr const char* kDistinguishedName = "CN=Ondrix Marn device";
constexpr std::string_view kSubjectAltName = "ondrix-marn";

constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
constexpr std::int64_t kNotBefore = days_from_civil(1975, 1, 1) * 86400;
constexpr std::int64_t kNotAfter = days_from_civil(4096, 1, 1) * 86400;
static_assert(kNotBefore == 157766400);

std::string gnutls_text(int rc) { return gnutls_strerror(rc); }

MarnError certificate_error(std::string_view what, int rc) {
  return MarnError::make(ErrorCode::internal, std::string(what) + gnutls_text(rc));
}

// The serial: the first 20 bytes of SHA-256 of the public key with the top bit cleared,
// without leading zero bytes that DER would not write.
std::vector<std::uint8_t> serial_of(std::span<const std::uint8_t> public_key) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, public_key.data(), public_key.size());
  std::vector<std::uint8_t> serial(digest, digest + 20);
  serial[0] &= 0x7F;
  while (serial.size() > 1 && serial[0] == 0 && (serial[1] & 0x80) == 0) serial.erase(serial.begin());
  return serial;
}

// Owns the GnuTLS objects of one certificate build; their deinit wipes the key copy.
struct CertificateParts {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  ~CertificateParts() {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  }
};

Result<std::vector<std::uint8_t>> make_certificate(const Ed25519KeyPair& pair) {
  CertificateParts parts;
  int rc = gnutls_x509_privkey_init(&parts.key);
  if (rc < 0) return certificate_error("certificate parameters: ", rc);
  gnutls_datum_t x{const_cast<unsigned char*>(pair.public_key.data()), static_cast<unsigned>(pair.public_key.size())};
  gnutls_datum_t k{const_cast<unsigned char*>(pair.seed.data()), static_cast<unsigned>(pair.seed.size())};
  rc = gnutls_x509_privkey_import_ecc_raw(parts.key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rc < 0) return certificate_error("certificate parameters: ", rc);

  rc = gnutls_x509_crt_init(&parts.crt);
  if (rc < 0) return certificate_error("certificate parameters: ", rc);
  auto serial = serial_of(pair.public_key);
  const char* bad = nullptr;
  if ((rc = gnutls_x509_crt_set_version(parts.crt, 3)) < 0 ||
      (rc = gnutls_x509_crt_set_serial(parts.crt, serial.data(), serial.size())) < 0 ||
      (rc = gnutls_x509_crt_set_dn(parts.crt, kDistinguishedName, &bad)) < 0 ||
      (rc = gnutls_x509_crt_set_activation_time(parts.crt, static_cast<time_t>(kNotBefore))) < 0 ||
      (rc = gnutls_x509_crt_set_expiration_time(parts.crt, static_cast<time_t>(kNotAfter))) < 0 ||
      (rc = gnutls_x509_crt_set_subject_alt_name(parts.crt, GNUTLS_SAN_DNSNAME, kSubjectAltName.data(),
                                                 static_cast<unsigned>(kSubjectAltName.size()), GNUTLS_FSAN_SET)) < 0 ||
      (rc = gnutls_x509_crt_set_key(parts.crt, parts.key)) < 0)
    return certificate_error("certificate parameters: ", rc);

  rc = gnutls_x509_crt_sign2(parts.crt, parts.crt, parts.key, GNUTLS_DIG_UNKNOWN, 0);
  if (rc < 0) return certificate_error("certificate creation failed: ", rc);
  gnutls_datum_t der{nullptr, 0};
  rc = gnutls_x509_crt_export2(parts.crt, GNUTLS_X509_FMT_DER, &der);
  if (rc < 0) return certificate_error("certificate creation failed: ", rc);
  std::vector<std::uint8_t> out(der.data, der.data + der.size);
  gnutls_free(der.data);
  return out;
}

}  // namespace

Result<Identity> Identity::generate() {
  if (sodium_init() < 0) return MarnError::make(ErrorCode::internal, "key generation failed: libsodium did not start");
  SecretBytes seed(crypto_sign_SEEDBYTES);
  fill_random(seed.span());
  Ed25519KeyPair pair;
  pair.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  SecretBytes secret(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_seed_keypair(pair.public_key.data(), secret.data(), seed.data()) != 0)
    return MarnError::make(ErrorCode::internal, "key generation failed: the key pair was refused");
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
  if (pair.public_key.size() != 32) return MarnError::make(ErrorCode::internal, "unexpected public key length");
  auto certificate = make_certificate(pair);
  if (!certificate.ok()) return std::move(certificate).error();
  DeviceId::Bytes id;
  std::memcpy(id.data(), pair.public_key.data(), id.size());
  return Identity(std::move(pair.pkcs8), std::move(certificate).value(), DeviceId(id));
}

Result<Signature> Identity::sign(std::span<const std::uint8_t> message) const {
  auto unusable = [] {
    return MarnError::make(ErrorCode::key_store_unavailable, "the device key could not be used to sign");
  };
  auto pair = pkcs8::parse(pkcs8_.span());
  if (!pair) return unusable();
  SecretBytes secret(crypto_sign_SECRETKEYBYTES);
  std::vector<std::uint8_t> public_key(crypto_sign_PUBLICKEYBYTES);
  if (crypto_sign_seed_keypair(public_key.data(), secret.data(), pair->seed.data()) != 0) return unusable();
  Signature signature;
  unsigned long long length = 0;
  if (crypto_sign_detached(signature.data(), &length, message.data(), message.size(), secret.data()) != 0 ||
      length != signature.size())
    return unusable();
  return signature;
}

SecretBytes Identity::seed() const {
  auto pair = pkcs8::parse(pkcs8_.span());
  return pair ? std::move(pair->seed) : SecretBytes();
}

}  // namespace marn::identity
