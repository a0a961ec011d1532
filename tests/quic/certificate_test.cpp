// The device id inside a certificate.
#include "daemon/quic/certificate.h"
#include "tests/quic/quic_fixture.h"
#include "tests/support/run_command.h"

namespace marn::quic::test {
namespace {

// Hands DER bytes to device_id_from_certificate and checks both outcomes: a fixture identity
// yields its own id, while malformed input and a P-256 key are told apart by error kind.
TEST(Certificate, Ed25519CertificateGivesItsKey) {
  auto id = make_identity();
  auto got = device_id_from_certificate(id.certificate);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), id.id);
}

TEST(Certificate, OtherKeysAndOtherBytesAreRefusedByKind) {
  marn::test::Sandbox box;
  std::vector<std::uint8_t> ecdsa_der;
  if (ecdsa_credentials(box)) ecdsa_der = der_of(marn::test::Sandbox::read(box / "ec.crt"));
  auto truncated = make_identity().certificate;
  // Half a certificate still starts like a real one, but its outer DER length now promises more
  // bytes than are left.
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> der;
    CertificateErrorKind kind;
  };
  std::vector<Case> cases = {
      {"not a certificate", {0x01, 0x02, 0x03}, CertificateErrorKind::bad_encoding},
      {"empty", {}, CertificateErrorKind::bad_encoding},
      {"truncated", truncated, CertificateErrorKind::bad_encoding},
  };
  // Without ECDSA credentials this row is left out, and the three encoding cases still run.
  if (!ecdsa_der.empty()) cases.push_back({"ECDSA P-256", ecdsa_der, CertificateErrorKind::not_ed25519});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = device_id_from_certificate(c.der);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind);
    // The wording is pinned for this kind alone; the encoding errors are compared by kind.
    if (c.kind == CertificateErrorKind::not_ed25519) {
      EXPECT_EQ(got.error().text, "the peer's identity key is not Ed25519");
    }
  }
}

}  // namespace
}  // namespace marn::quic::test
