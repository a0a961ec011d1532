#pragma once
// Reading the device id out of a peer's certificate.
#include "daemon/quic/types.h"

namespace marn::quic {

enum class CertificateErrorKind : std::uint8_t {
  bad_encoding,  // not an X.509 certificate
  not_ed25519,   // "the peer's identity key is not Ed25519"
};

struct CertificateError {
  CertificateErrorKind kind;
  std::string text;
};

// The Ed25519 key of a DER certificate: its SubjectPublicKeyInfo must be exactly the
// 44-byte RFC 8410 form. Nothing else of the certificate is looked at.
Result<DeviceId, CertificateError> device_id_from_certificate(std::span<const std::uint8_t> der);

}  // namespace marn::quic
