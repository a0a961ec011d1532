// The pairing hashes against values computed once with `b3sum --derive-key`, and the code's
// text forms.
#include "daemon/core/pairing/sas.h"

#include "daemon/base/constant_time.h"

#include <string>

#include <gtest/gtest.h>

namespace marn::test {
namespace {

using pairing::sas::Bytes32;
namespace sas = pairing::sas;

// Compares the pairing hashes and the six-digit codes with fixed expected values, and checks how
// codes are displayed and how bytes are compared. The inputs are simple byte patterns, so a value
// can be recomputed by hand with an outside tool. Rows with the ids swapped must give other
// results, which pins the order of the arguments.
Bytes32 sas_bytes_by(std::uint8_t (*at)(std::size_t)) {
  Bytes32 out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = at(i);
  return out;
}

// joiner 00 01 .. 1f, inviter ff fe .. e0, joiner nonce a0^i, inviter nonce 50+i, exporter 33..
const DeviceId kSasJoiner(sas_bytes_by([](std::size_t i) { return static_cast<std::uint8_t>(i); }));
// Runs down from ff to e0, so it shares no byte with the joiner's id.
const DeviceId kSasInviter(sas_bytes_by([](std::size_t i) { return static_cast<std::uint8_t>(0xff - i); }));
// The low five bits of a0 are zero, so the xor acts as an addition and gives a0 to bf.
const Bytes32 kSasJoinerNonce = sas_bytes_by([](std::size_t i) { return static_cast<std::uint8_t>(0xa0 ^ i); });
const Bytes32 kSasInviterNonce = sas_bytes_by([](std::size_t i) { return static_cast<std::uint8_t>(0x50 + i); });
const Bytes32 kSasExporter = sas_bytes_by([](std::size_t) { return std::uint8_t{0x33}; });

// The result is opened without a check, so the text must be 64 valid hex digits.
Bytes32 sas_from_hex(std::string_view text) { return *ids::unhex(text); }

TEST(PairingHashes, MatchTheReferenceDerivation) {
  struct Case {
    const char* name;
    Bytes32 got;
    const char* expected;
  };
  const Bytes32 transcript =
      sas::transcript_hash(kSasExporter, kSasJoiner, kSasInviter, kSasJoinerNonce, kSasInviterNonce);
  // The swapped rows exchange only the ids and leave the nonces in place, so the difference comes
  // from the ids alone.
  const Case cases[] = {
      {"commitment", sas::commitment(kSasJoinerNonce, kSasJoiner, kSasInviter),
       "7b12730ec9b5ba0f8f969a17ff7057a3604a37d4499e742f264cb00ab97677ce"},
      {"commitment, ids swapped", sas::commitment(kSasJoinerNonce, kSasInviter, kSasJoiner),
       "ee6eb9e9e91a56a520b02e4903da55cbb66eb7ca87e2760b5dec7dcdfe1df8a5"},
      {"transcript", transcript, "abbde834ad0086e8e4eae80118ad70d84fce4d6449b337eb092e0de6089c0e46"},
      {"transcript, ids swapped",
       sas::transcript_hash(kSasExporter, kSasInviter, kSasJoiner, kSasJoinerNonce, kSasInviterNonce),
       "a60545ac9f25780526af75055f339b5e93016117f0528e7cfe4dad608f62eff2"},
      {"guest transcript", sas::guest_transcript(transcript),
       "0ba2507f5ccb1e64619e0e6fafd3e0e668aa84585196da8f115da8e8d4d354a3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ids::hex(c.got), c.expected) << c.name;
}

// Codes: the first 8 bytes of the reference derivation, big-endian, modulo 1,000,000.
TEST(PairingHashes, VerificationCodeOrdersTheIdsInviterFirstAndKeepsLeadingZeros) {
  // This is the expected transcript from the test above, written out so that the codes are checked
  // apart from the transcript hash.
  const Bytes32 transcript = sas_from_hex("abbde834ad0086e8e4eae80118ad70d84fce4d6449b337eb092e0de6089c0e46");
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  };
  // The inviter's id comes first here, while the hashes above take the joiner's first.
  const Case cases[] = {
      // b4ead201588a87cd...: 13036462974599595981
      {"trust", sas::verification_code(transcript, kSasInviter, kSasJoiner), "595981"},
      // 5ef9af2dafdd043c...: below 100,000, so padded
      {"ids swapped", sas::verification_code(transcript, kSasJoiner, kSasInviter), "065788"},
      // 72990d7586db9132...
      {"guest", sas::verification_code(sas::guest_transcript(transcript), kSasInviter, kSasJoiner), "386290"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(PairingHashes, DisplaySplitsSixDigitsOnly) {
  // Only a text of exactly six characters is split, three and three; 5, 7 or no characters come
  // back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"065788", "065 788"}, {"000000", "000 000"}, {"12345", "12345"}, {"1234567", "1234567"}, {"", ""},
  };
  for (const auto& [code, shown] : cases) EXPECT_EQ(sas::display(code), shown) << code;
}

TEST(PairingHashes, ConstantTimeEqualityLooksAtEveryByte) {
  Bytes32 other = kSasExporter;
  EXPECT_TRUE(equal_constant_time(kSasExporter, other));
  // The last byte differs in its lowest bit here and the first in its highest below, so a
  // comparison that skips either end is caught.
  other[31] ^= 1;
  EXPECT_FALSE(equal_constant_time(kSasExporter, other));
  // Restored first, so that the next check has a single differing byte.
  other = kSasExporter;
  other[0] ^= 0x80;
  EXPECT_FALSE(equal_constant_time(kSasExporter, other));
}

}  // namespace
}  // namespace marn::test
