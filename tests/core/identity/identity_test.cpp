/*
 * Pins the exact bytes of Ed25519 device identities: key documents, signatures and self-signed
 * certificates. The first tests stay in process and compare hex against fixed vectors, or damage a
 * valid key document and expect one shared error. The later ones write a generated key and
 * certificate to a sandbox and let openssl or certtool read them, so the encoding is judged by
 * code that shares nothing with the daemon; they are skipped where the tool is not installed. Two
 * document forms run through all of it: 48 bytes holding the seed alone, and 83 bytes holding seed
 * and public key.
 */
#include "daemon/core/identity/identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::identity {
namespace {

// Reads two digits at a time, so "302e" gives 0x30, 0x2e. An odd last digit is dropped without a
// word, and std::stoi throws when a pair does not start with a hex digit.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Written as i + 1 < size() because size() - 1 would wrap to a huge number for an empty string.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// std::span has no operator==, so spans are copied into vectors before EXPECT_EQ compares them.
std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// RFC 8032, section 7.1, test 1.
constexpr std::string_view kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// 64 digits, 32 bytes. The device id is expected to be this public key itself, not a hash of it.
constexpr std::string_view kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The signature over the empty message, 128 digits for 64 bytes.
constexpr std::string_view kSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
    "f0595bbe24655141438e7a100b";

// Puts a fixed 16-byte header before the seed, which gives 48 bytes. The lengths inside the header
// are constants, so the seed must be exactly 32 bytes for the document to be well formed. No
// public key is included; whoever loads it has to derive that from the seed.
std::vector<std::uint8_t> v1_document(std::span<const std::uint8_t> seed) {
  auto doc = from_hex("302e020100300506032b657004220420");
  doc.insert(doc.end(), seed.begin(), seed.end());
  return doc;
}

// Ed25519 signatures depend on nothing but key and message, so the result can be compared byte for
// byte with the published one.
TEST(Identity, SignsTheRfc8032Vector) {
  auto seed = from_hex(kSeed);
  auto doc = pkcs8::encode_v2(seed, from_hex(kPublic));
  auto identity = Identity::from_pkcs8(doc.span());
  ASSERT_TRUE(identity.ok()) << identity.error().message;
  EXPECT_EQ(ids::hex(identity->device_id().bytes()), kPublic);
  auto signature = identity->sign({});
  ASSERT_TRUE(signature.ok());
  EXPECT_EQ(ids::hex(*signature), kSignature);
  // The seed must come back unhashed, since signing expands it internally and a document written
  // from an expanded key would not load as the same device.
  EXPECT_EQ(bytes_of(identity->seed().span()), seed);
}

// The offsets below follow from the layout: header at 0 to 15, seed at 16 to 47, three bytes of
// field header at 48 to 50, public key at 51 to 82, and 16 + 32 + 3 + 32 = 83.
TEST(Identity, GeneratedKeyIsAn83ByteVersion2Document) {
  auto identity = Identity::generate();
  ASSERT_TRUE(identity.ok()) << identity.error().message;
  const auto& doc = identity->pkcs8();
  ASSERT_EQ(doc.size(), 83u);
  EXPECT_EQ(ids::hex(doc.span().first(16)), "3051020101300506032b657004220420");
  EXPECT_EQ(ids::hex(doc.span().subspan(48, 3)), "812100");
  EXPECT_EQ(ids::hex(doc.span().subspan(51)), ids::hex(identity->device_id().bytes()));

  // Loading the stored bytes gives the same identity, certificate included.
  auto again = Identity::from_pkcs8(doc.span());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->device_id(), identity->device_id());
  EXPECT_EQ(again->certificate(), identity->certificate());
  // The version 1 document of the same seed names the same device.
  auto v1 = v1_document(doc.span().subspan(16, 32));
  auto from_v1 = Identity::from_pkcs8(v1);
  ASSERT_TRUE(from_v1.ok());
  EXPECT_EQ(from_v1->device_id(), identity->device_id());
  // The loaded document is still the 48-byte form; loading does not upgrade it to the 83-byte one.
  EXPECT_EQ(bytes_of(from_v1->pkcs8().span()), v1);  // kept as stored

  std::vector<std::uint8_t> message = {'h', 'i'};
  // Two calls must agree because no random number enters an Ed25519 signature. The comparison with
  // the empty message below shows that the message does enter it.
  auto s1 = identity->sign(message), s2 = identity->sign(message);
  ASSERT_TRUE(s1.ok() && s2.ok());
  EXPECT_EQ(*s1, *s2);
  EXPECT_NE(*s1, *identity->sign({}));
}

// Certificates as the TLS library made them before they were written by hand: a device's
// certificate keeps its bytes, so peers that stored it or read it see no change.
TEST(Identity, CertificateKeepsItsBytes) {
  struct Case {
    std::string_view seed, certificate;
  };
  // The rows differ in how the serial starts. A DER INTEGER drops a leading zero byte unless the
  // next byte has its top bit set; there the zero has to stay, or the number would read as
  // negative.
  const Case cases[] = {
      // RFC 8032 test 1: a 20-byte serial
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "308201173081caa003020102021421fe31dfa154a261626bf854046fd2271b7bed4b300506032b6570301d311b3019060355"
       "040313124f6e64726978204d61726e206465766963653020170d3735303130313030303030305a180f343039363031303130"
       "30303030305a301d311b3019060355040313124f6e64726978204d61726e20646576696365302a300506032b6570032100d7"
       "5a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511aa31a301830160603551d11040f300d820b6f6e"
       "647269782d6d61726e300506032b6570034100ba9cf7d1c40ed4a2393eec8e569d2aca6515d74bb52b59ab15a07fcb9fdd68"
       "ff408a2c8c15ec7ffaefe58fa8757e87d1b2327b2eecb0ddb9cc7895a1e7193b03"},
      // a serial that keeps its leading zero byte (the next has its top bit set)
      {"f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f1011121314",
       "308201173081caa003020102021400d541e2d398cb732b7136d54ed628b0d94010f8300506032b6570301d311b3019060355"
       "040313124f6e64726978204d61726e206465766963653020170d3735303130313030303030305a180f343039363031303130"
       "30303030305a301d311b3019060355040313124f6e64726978204d61726e20646576696365302a300506032b6570032100d4"
       "87592e58735ed4488934b21223b936f976bd2a117df592678c6408900c4cf5a31a301830160603551d11040f300d820b6f6e"
       "647269782d6d61726e300506032b6570034100e0b905fbeb9a872bac154980d66a98ad918147350178420792e94839f67095"
       "9330befd7d97396cfc5d3b7ae366c1596905032dd80f4dbac89d48e8d023dc7a02"},
      // a serial whose leading zero byte is left out
      {"d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef",
       "308201163081c9a00302010202135d2f7ce4d87dc2a69ce5691d046451eff2d553300506032b6570301d311b301906035504"
       "0313124f6e64726978204d61726e206465766963653020170d3735303130313030303030305a180f34303936303130313030"
       "303030305a301d311b3019060355040313124f6e64726978204d61726e20646576696365302a300506032b65700321006f0f"
       "0eeb3fbff925c66d03e19dce48d5edc9ffee51cd26ae71dd39e56f7fdda2a31a301830160603551d11040f300d820b6f6e64"
       "7269782d6d61726e300506032b6570034100a1bd03f2d312d02a94c062484913d7f11f51d9b3f72089b9b372642a38fe5903"
       "2b0ebd12ced0d6a7134abde159d9f297c864ff3ece2d9da8274ad5ce7d7d9a0b"},
      // one leading zero byte left out, the next kept
      {"b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6",
       "308201163081c9a003020102021300fcf43f902926d5d77118a5255bcfd38c1f55300506032b6570301d311b301906035504"
       "0313124f6e64726978204d61726e206465766963653020170d3735303130313030303030305a180f34303936303130313030"
       "303030305a301d311b3019060355040313124f6e64726978204d61726e20646576696365302a300506032b6570032100272b"
       "bfed753f774c81d1be2587827f0ba5d815f4932c6b2eee4da2cb7144b4b0a31a301830160603551d11040f300d820b6f6e64"
       "7269782d6d61726e300506032b657003410055026c496d4622d8ea4b3321dd801ffb3455cf17d0595e419b03508097c9795a"
       "3272d322018a892aad69fc2feb7b4633e44394d06ed7d6ea3c8772c01c89020a"},
  };
  for (const auto& c : cases) {
    // The vector passed in is a temporary that is gone after this statement, while the identity is
    // used below, so loading has to copy what it keeps. As the document holds the seed alone, the
    // certificate also depends on the derived public key.
    auto identity = Identity::from_pkcs8(v1_document(from_hex(c.seed)));
    ASSERT_TRUE(identity.ok()) << c.seed;
    EXPECT_EQ(ids::hex(identity->certificate()), c.certificate) << c.seed;
  }
}

// Most inputs are copies of one valid document with a single defect, so a refusal can be traced to
// that defect.
TEST(Identity, RefusesDocumentsThatAreNoEd25519Key) {
  auto good = Identity::generate();
  ASSERT_TRUE(good.ok());
  auto doc = bytes_of(good->pkcs8().span());
  auto wrong_public = doc;
  // The last byte belongs to the public key. Flipping one bit leaves the structure intact but
  // makes the key disagree with the seed, which is found only by deriving the public key again and
  // comparing.
  wrong_public.back() ^= 1;
  auto other_oid = doc;
  // Offset 11 is the last byte of the algorithm identifier, 0x70 (112) in a valid document.
  other_oid[11] = 0x71;  // 1.3.101.113, Ed448
  auto bad_version = doc;
  // Offset 4 is the version value, 0x01 in the generated document.
  bad_version[4] = 0x02;
  // 82 bytes remain while the outer header still announces 0x51 = 81 bytes after its own two, 83
  // in all.
  auto truncated = std::vector<std::uint8_t>(doc.begin(), doc.end() - 1);
  // The first entry is an empty vector. The one filled with 0x42 has the right length, so a check
  // of size alone would let it through. The last one stops after the 16 header bytes, before any
  // seed.
  const std::vector<std::uint8_t> cases[] = {
      {},
      {0x30, 0x00},
      std::vector<std::uint8_t>(83, 0x42),
      wrong_public,
      other_oid,
      bad_version,
      truncated,
      from_hex("302e020101300506032b657004220420") /* v2 header, v1 length */,
  };
  // One code and one message for all of them: the caller learns that the key is unreadable, not
  // which check refused it.
  for (const auto& c : cases) {
    auto r = Identity::from_pkcs8(c);
    ASSERT_FALSE(r.ok()) << ids::hex(c);
    EXPECT_EQ(r.error().code, ErrorCode::internal);
    EXPECT_EQ(r.error().message, "the stored device key is not readable");
  }
}

TEST(Identity, FromKeyPairChecksThePublicKeyLength) {
  Ed25519KeyPair pair;
  pair.seed = SecretBytes(32);
  // One byte short of the 32 an Ed25519 public key has.
  pair.public_key.assign(31, 0);
  auto r = Identity::from_key_pair(std::move(pair));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "unexpected public key length");
}

// Holds a generated identity together with its key and certificate as files for outside tools. The
// sandbox is a member so that it lives as long as the paths that point into it.
struct Oracles {
  test::Sandbox box;
  std::string key_der, cert_der;
  std::unique_ptr<Identity> identity;

  Oracles() {
    auto made = Identity::generate();
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(made.ok());
    identity = std::make_unique<Identity>(std::move(made).value());
    auto key = identity->pkcs8().span();
    const auto& cert = identity->certificate();
    // Built from iterators rather than a C string, since DER contains zero bytes that would end
    // the text early.
    key_der = box.write("key.der", std::string(key.begin(), key.end())).string();
    cert_der = box.write("cert.der", std::string(cert.begin(), cert.end())).string();
  }
};

TEST(IdentityOracles, OpensslReadsTheCertificate) {
  if (!test::have_program("openssl")) GTEST_SKIP() << "openssl is missing";
  Oracles o;
  auto text = test::run_command({"openssl", "x509", "-inform", "DER", "-in", o.cert_der, "-noout", "-text"});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  // The parts are matched with openssl's own spacing, such as the two blanks in "Jan  1" and the
  // line break before the DNS name.
  for (std::string part : {"Version: 3 (0x2)", "Signature Algorithm: ED25519", "Public Key Algorithm: ED25519",
                           "Not Before: Jan  1 00:00:00 1975 GMT", "Not After : Jan  1 00:00:00 4096 GMT",
                           "X509v3 Subject Alternative Name: \n                DNS:ondrix-marn"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
  // openssl prints this word beside an extension marked critical, so its absence shows that none
  // is.
  EXPECT_EQ(text.out.find("critical"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("X509v3 Basic"), std::string::npos) << "only the SAN extension";

  // The certificate is properly self-signed.
  auto pem = test::run_command({"openssl", "x509", "-inform", "DER", "-in", o.cert_der});
  // The certificate is converted to PEM first because -CAfile reads PEM.
  auto pem_path = o.box.write("cert.pem", pem.out).string();
  // The certificate is its own trust anchor here. Without -check_ss_sig openssl does not verify
  // the signature of a self-signed root, and a wrong signature would pass.
  auto verify = test::run_command({"openssl", "verify", "-CAfile", pem_path, "-check_ss_sig", pem_path});
  EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;

  // Serial: the first 20 bytes of SHA-256 of the public key, top bit cleared.
  auto pk = o.identity->device_id().bytes();
  auto digest = test::run_command({"openssl", "dgst", "-sha256", "-binary"}, std::string(pk.begin(), pk.end()));
  // Must hold before the first 20 bytes are taken below; a shorter output would make that range
  // run past the end.
  ASSERT_EQ(digest.out.size(), 32u);
  std::vector<std::uint8_t> serial(digest.out.begin(), digest.out.begin() + 20);
  // Keeps the number positive. A first byte of 0x80 becomes 0x00 here and is then removed by the
  // loop below, just as an original 0x00 is.
  serial[0] &= 0x7f;
  while (serial.size() > 1 && serial[0] == 0) serial.erase(serial.begin());
  std::string hex = ids::hex(serial);
  // openssl prints the serial in capitals. The cast to unsigned char is needed because
  // std::toupper is undefined for negative values.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto serial_out = test::run_command({"openssl", "x509", "-inform", "DER", "-in", o.cert_der, "-noout", "-serial"});
  // Takes what follows "serial=". With no '=' in the output, npos + 1 is 0 and the whole text is
  // kept, so the comparison fails with that text shown.
  std::string printed = serial_out.out.substr(serial_out.out.find('=') + 1);
  printed.erase(printed.find_last_not_of('\n') + 1);
  while (printed.size() > hex.size() && printed.starts_with("0")) printed.erase(0, 1);
  // Zeros were stripped from the printed number only while it was longer than ours, so a first
  // byte such as 05 keeps its zero digit on both sides.
  EXPECT_EQ(printed, hex);
}

TEST(IdentityOracles, Asn1ParseAndOpensslReadTheKeyDocument) {
  if (!test::have_program("openssl")) GTEST_SKIP() << "openssl is missing";
  Oracles o;
  auto asn1 = test::run_command({"openssl", "asn1parse", "-inform", "DER", "-in", o.key_der});
  ASSERT_EQ(asn1.exit_status, 0) << asn1.err;
  // The lengths follow from the 83-byte layout: 83 less the two outer header bytes is 81, and the
  // last field holds 33 bytes, one for the count of unused bits and 32 for the key.
  for (std::string part : {"d=0  hl=2 l=  81 cons: SEQUENCE", "INTEGER           :01", "OBJECT            :ED25519",
                           "OCTET STRING", "d=1  hl=2 l=  33 prim: cont [ 1 ]"})
    EXPECT_NE(asn1.out.find(part), std::string::npos) << part << "\n" << asn1.out;

  auto cert_asn1 = test::run_command({"openssl", "asn1parse", "-inform", "DER", "-in", o.cert_der});
  ASSERT_EQ(cert_asn1.exit_status, 0);
  // X.509 writes years through 2049 as UTCTIME with two digits and later ones as GENERALIZEDTIME
  // with four, so the two dates need different types.
  EXPECT_NE(cert_asn1.out.find("UTCTIME           :750101000000Z"), std::string::npos) << cert_asn1.out;
  EXPECT_NE(cert_asn1.out.find("GENERALIZEDTIME   :40960101000000Z"), std::string::npos) << cert_asn1.out;

  // OpenSSL 3.0 parses the structure but not a version 2 key, so the public key is
  // compared by its place: the BIT STRING content at the end of the [1] field.
  auto pk = o.identity->device_id().bytes();
  // The field starts at 48, right after the seed. Two header bytes and the unused-bits byte
  // follow, which puts the key at 48 + 3 = 51, the offset used below.
  EXPECT_NE(asn1.out.find("48:d=1  hl=2 l=  33 prim: cont [ 1 ]"), std::string::npos) << asn1.out;
  EXPECT_EQ(ids::hex(o.identity->pkcs8().span().subspan(51)), ids::hex(pk));
}

// The other direction: a key made by openssl must load here and name the same public key that
// openssl derives from it.
TEST(IdentityOracles, OpensslKeyLoadsAsVersion1) {
  if (!test::have_program("openssl")) GTEST_SKIP() << "openssl is missing";
  test::Sandbox box;
  auto key = test::run_command({"openssl", "genpkey", "-algorithm", "ed25519", "-outform", "DER"});
  ASSERT_EQ(key.exit_status, 0) << key.err;
  // 16 header bytes and a 32-byte seed, the form v1_document builds.
  ASSERT_EQ(key.out.size(), 48u);
  auto path = box.write("k.der", key.out).string();
  auto pub = test::run_command({"openssl", "pkey", "-inform", "DER", "-in", path, "-pubout", "-outform", "DER"});
  std::vector<std::uint8_t> doc(key.out.begin(), key.out.end());
  auto identity = Identity::from_pkcs8(doc);
  ASSERT_TRUE(identity.ok());
  auto pk = identity->device_id().bytes();
  // The DER public key ends with the 32 raw key bytes. If openssl printed fewer than 32 bytes the
  // subtraction wraps and substr throws, which fails the test.
  EXPECT_EQ(pub.out.substr(pub.out.size() - 32), std::string(pk.begin(), pk.end()));
}

// certtool belongs to GnuTLS, so this is a second reading of the same certificate by a parser
// independent of OpenSSL.
TEST(IdentityOracles, CerttoolReadsTheCertificate) {
  if (!test::have_program("certtool")) GTEST_SKIP() << "certtool is missing";
  Oracles o;
  auto info = test::run_command({"certtool", "-i", "--inder", "--infile", o.cert_der});
  ASSERT_EQ(info.exit_status, 0) << info.err;
  for (std::string part : {"Version: 3", "Signature Algorithm: EdDSA-Ed25519",
                           "Subject Alternative Name (not critical):", "DNSname: ondrix-marn",
                           "Not Before: Wed Jan 01 00:00:00 UTC 1975", "Not After: Sun Jan 01 00:00:00 UTC 4096"})
    EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
}

}  // namespace
}  // namespace marn::identity
