/*
 * Checks Spake2 against an independent Python implementation and against malformed input. For
 * agreement, the object under test takes one side and run_oracle plays the other in a child
 * process, after which both keys must match. Those tests are skipped where the Python package is
 * missing. The refusal test needs no oracle: two local objects first complete a good exchange,
 * then one of them is fed bad messages.
 */
#include "daemon/rendezvous/spake2.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <sstream>
#include <string>
#include <vector>

#include "daemon/common/ids.h"
#include "tests/support/run_command.h"

namespace marn::rendezvous {
namespace {

// Both sides pass the two names in this same order, whichever side they play. Swapping them on one
// side would give different keys.
constexpr std::string_view kIdA = "ondrix-marn/pair/v1/inviter";
constexpr std::string_view kIdB = "ondrix-marn/pair/v1/joiner";

// Debian's python3-spake2, an independent implementation of the same construction, plays
// the other side: it prints its message, reads ours and prints its key.
constexpr const char* kOracle = R"(
import sys
from binascii import hexlify, unhexlify
from spake2 import SPAKE2_A, SPAKE2_B
side, pw, ida, idb = sys.argv[1], unhexlify(sys.argv[2]), sys.argv[3].encode(), sys.argv[4].encode()
s = (SPAKE2_A if side == "A" else SPAKE2_B)(pw, idA=ida, idB=idb)
print(hexlify(s.start()).decode(), flush=True)
theirs = unhexlify(sys.stdin.readline().strip())
print(hexlify(s.finish(theirs)).decode())
)";

// A fixed path, so that the system's Python with its packaged module is used and not another one
// found through PATH.
constexpr const char* kPython = "/usr/bin/python3";

bool oracle_present() {
  return marn::test::run_command({kPython, "-c", "import spake2"}).exit_status == 0;
}

struct OracleRun {
  std::vector<std::uint8_t> message;
  std::vector<std::uint8_t> key;
};

// Returns an empty vector for text that is not entirely hex, so broken oracle output fails the
// size or key comparison in the caller.
std::vector<std::uint8_t> unhex_any(const std::string& text) {
  std::vector<std::uint8_t> out(text.size() / 2);
  size_t n = 0;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr) != 0) return {};
  out.resize(n);
  return out;
}

// One run is enough although both sides exchange messages: ours is fixed once the Spake2 object
// exists, so it can be handed over as standard input before the oracle has printed its own.
OracleRun run_oracle(char side, std::span<const std::uint8_t> password, std::span<const std::uint8_t> ours) {
  const auto result = marn::test::run_command({kPython, "-c", kOracle, std::string(1, side), ids::hex(password),
                                         std::string(kIdA), std::string(kIdB)},
                                        ids::hex(ours) + "\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string message;
  std::string key;
  std::getline(lines, message);
  std::getline(lines, key);
  return {unhex_any(message), unhex_any(key)};
}

TEST(Spake2, AgreesWithTheReferenceImplementationOnBothSides) {
  if (!oracle_present()) GTEST_SKIP() << "python3-spake2 is not installed";
  const std::string pw = "Ondrix Marn pairing pw 1 000042ABCDEFGH";
  const auto password = bytes_of(pw);
  for (auto side : {Spake2::Side::a, Spake2::Side::b}) {
    const Spake2 ours(side, password, kIdA, kIdB);
    // The oracle takes the opposite side, since two equal sides cannot complete an exchange.
    const OracleRun theirs = run_oracle(side == Spake2::Side::a ? 'B' : 'A', password, ours.message());
    ASSERT_EQ(theirs.message.size(), Spake2::kMessageSize);
    const auto key = ours.finish(theirs.message);
    ASSERT_TRUE(key);
    EXPECT_EQ(std::vector<std::uint8_t>(key->bytes.begin(), key->bytes.end()), theirs.key);
  }
}

TEST(Spake2, WrongPasswordGivesDifferentKeys) {
  if (!oracle_present()) GTEST_SKIP() << "python3-spake2 is not installed";
  const Spake2 ours(Spake2::Side::a, bytes_of("right"), kIdA, kIdB);
  const OracleRun theirs = run_oracle('B', bytes_of("wrong"), ours.message());
  const auto key = ours.finish(theirs.message);
  // A wrong password is not an error here. finish still returns a key, and the mismatch shows only
  // when the two keys are compared or used.
  ASSERT_TRUE(key);
  EXPECT_NE(std::vector<std::uint8_t>(key->bytes.begin(), key->bytes.end()), theirs.key);
}

TEST(Spake2, RefusesBadInboundMessages) {
  const auto password = bytes_of("pw");
  const Spake2 a(Spake2::Side::a, password, kIdA, kIdB);
  const Spake2 b(Spake2::Side::b, password, kIdA, kIdB);
  const Spake2 other_a(Spake2::Side::a, password, kIdA, kIdB);
  // The good exchange comes first, so the refusals below are due to the messages and not to the
  // object. finish can be called on the same object again and again.
  auto ka = a.finish(b.message());
  auto kb = b.finish(a.message());
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(ka->bytes, kb->bytes);

  EXPECT_FALSE(a.finish(other_a.message())) << "same side";
  EXPECT_FALSE(a.finish(std::span(b.message()).first(32))) << "short";
  // Byte 0 names the sender's side and bytes 1 to 32 hold the point. With the letter changed to
  // 'B' the side check passes, so the message must be caught by its point being our own.
  Spake2::Message reflected = a.message();
  reflected[0] = 'B';
  EXPECT_FALSE(a.finish(reflected)) << "own message reflected";

  Spake2::Message bad{};
  bad[0] = 'B';
  EXPECT_FALSE(a.finish(bad)) << "all zero";
  bad[1] = 1;  // the identity element
  EXPECT_FALSE(a.finish(bad)) << "identity";
  // A point of order 8 and a non-canonical encoding (y = p, i.e. 2^255 - 19).
  const std::array<std::uint8_t, 32> order8 = {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
                                               0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
                                               0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a};
  std::copy(order8.begin(), order8.end(), bad.begin() + 1);
  EXPECT_FALSE(a.finish(bad)) << "small order";
  // Little-endian bytes of 2^255 - 19: 0xed first, thirty times 0xff, then 0x7f. Reduced modulo p
  // this is 0, which has a shorter regular encoding.
  bad.fill(0xff);
  bad[0] = 'B';
  bad[1] = 0xed;
  bad[32] = 0x7f;
  EXPECT_FALSE(a.finish(bad)) << "non-canonical";
}

}  // namespace
}  // namespace marn::rendezvous
