/*
 * Checks the text forms of device ids and the hex and base32 coding near them. Ids made from a
 * small seed are formatted and parsed back, compared with the output of an outside program, and
 * then damaged in single ways that parsing must refuse. The fingerprint and the short id are
 * tested for shape and for agreeing with each other.
 */
#include "daemon/common/ids.h"

#include <gtest/gtest.h>

#include "daemon/common/base32.h"
#include "tests/support/run_command.h"

namespace marn {
namespace {

DeviceId sample_id(std::uint8_t seed) {
  DeviceId::Bytes b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return DeviceId(b);
}

TEST(DeviceIdText, FormatsAs52LowerCaseSymbolsAndParsesBack) {
  for (std::uint8_t seed : {0, 1, 2, 77, 255}) {
    auto id = sample_id(seed);
    auto text = id.fmt();
    ASSERT_EQ(text.size(), 52u);
    // 52 symbols carry 260 bits for 256 bits of id, so the last one holds a single data bit above
    // four zero bits: value 0 is a, value 16 is q.
    EXPECT_TRUE(text.back() == 'a' || text.back() == 'q') << text;
    auto back = DeviceId::from_str(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, id);
  }
}

TEST(DeviceIdText, AgreesWithCoreutilsBase32) {
  if (!test::have_program("basenc")) GTEST_SKIP() << "basenc is missing";
  auto id = sample_id(9);
  std::string raw(id.bytes().begin(), id.bytes().end());
  // The wrapping option keeps the output on one line; padding and upper case are then removed
  // below to reach the fmt() form.
  auto r = test::run_command({"basenc", "--base32", "-w0"}, raw);
  ASSERT_EQ(r.exit_status, 0);
  std::string expected = r.out.substr(0, r.out.find('='));
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(id.fmt(), expected);
}

TEST(DeviceIdText, AcceptsAnyCaseAndSurroundingWhiteSpace) {
  auto id = sample_id(3);
  std::string text = id.fmt();
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = text;
  for (std::size_t i = 0; i < mixed.size(); i += 2)
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  // The white space includes non-ASCII characters, U+00A0 before the id and U+3000 after it, so
  // trimming must work on characters and not on single bytes.
  for (const std::string& t : {upper, mixed, " \t" + text + "\r\n", "\u00a0" + text + "\u3000"}) {
    auto parsed = DeviceId::from_str(t);
    ASSERT_TRUE(parsed.ok()) << t;
    EXPECT_EQ(*parsed, id);
  }
}

TEST(DeviceIdText, RejectsMalformedTexts) {
  std::string text = sample_id(4).fmt();
  std::string last_b = text;
  // The symbol b has the value 1, which sets one of the four spare bits that must be zero.
  last_b.back() = 'b';
  const std::string cases[] = {
      text.substr(0, 26) + " " + text.substr(26),
      text + "====",
      text.substr(0, 51),
      text + "a",
      std::string(64, 'a') /* 64 hex digits */,
      last_b,
      "",
      text.substr(0, 51) + "1",
  };
  for (const auto& t : cases) {
    auto parsed = DeviceId::from_str(t);
    ASSERT_FALSE(parsed.ok()) << t;
    EXPECT_EQ(parsed.error().message, "not a device id");
  }
}

TEST(DeviceIdText, FingerprintAndShortIdShapes) {
  for (std::uint8_t seed : {0, 5, 200}) {
    auto fp = sample_id(seed).fingerprint();
    // Eight groups of four symbols and seven dashes make 39, with the dashes at indexes 4, 9, 14
    // and so on.
    ASSERT_EQ(fp.size(), 39u);
    for (std::size_t i = 0; i < fp.size(); ++i) {
      if ((i + 1) % 5 == 0)
        EXPECT_EQ(fp[i], '-') << fp;
      else
        EXPECT_TRUE((fp[i] >= 'A' && fp[i] <= 'Z') || (fp[i] >= '2' && fp[i] <= '7')) << fp;
    }
    // Index 4 is a dash, so the short id is the first two groups joined, in lower case.
    std::string expected_short = fp.substr(0, 4) + fp.substr(5, 4);
    for (char& c : expected_short) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(sample_id(seed).short_id(), expected_short);
  }
  EXPECT_NE(sample_id(1).fingerprint(), sample_id(2).fingerprint());
}

TEST(Hex, WritesLowerCaseAndReadsOnlyExact32Bytes) {
  std::array<std::uint8_t, 32> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 9 + 0xA0);
  auto text = ids::hex(bytes);
  EXPECT_EQ(text.substr(0, 6), "a0a9b2");
  auto back = ids::unhex(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);

  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Hex is strict where id text is lenient: upper case is refused, as are 31 or 33 bytes and a
  // symbol outside the digits.
  for (const std::string& bad : {upper, text.substr(0, 62), text + "00", text.substr(0, 63) + "g"})
    EXPECT_FALSE(ids::unhex(bad)) << bad;
}

TEST(Base32, RefusesNonZeroTrailingBitsAndBadLengths) {
  // Three bytes are 24 bits and five symbols hold 25, which leaves one spare bit in the last
  // symbol.
  EXPECT_EQ(base32::encode(std::vector<std::uint8_t>{'f', 'o', 'o'}), "MZXW6");
  EXPECT_TRUE(base32::decode("MZXW6"));
  EXPECT_FALSE(base32::decode("MZXW7"));  // low bit set in the last symbol
  EXPECT_FALSE(base32::decode("MZX"));    // 3 symbols is never a valid length
  // decode takes upper case only, unlike DeviceId::from_str.
  EXPECT_FALSE(base32::decode("mzxw6"));
}

TEST(UnixNow, IsAfter2020) { EXPECT_GT(unix_now(), 1577836800u); }

}  // namespace
}  // namespace marn
