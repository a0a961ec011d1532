/*
 * Checks the building of a STUN binding request and the parsing of its answer into a public
 * address. Messages are written as hex, turned into bytes and given to parse_response together
 * with the transaction id that was asked for. Published sample answers must be read, and a table
 * of answers with single defects must give nothing. The remaining cases fix which attribute
 * decides and the largest size that is read.
 */
#include "daemon/common/reflect.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marn::reflect {
namespace {

// Takes two digits at a time; an odd last digit would be dropped silently, so literals need an
// even length.
std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

constexpr TransactionId kSampleId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// The IPv4 and IPv6 success answers of RFC 5769 (sections 2.2 and 2.3): SOFTWARE first, then
// XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY and FINGERPRINT.
// SOFTWARE is "test vector", 11 bytes padded with a space.
const std::string kSoftware = "8022000b74657374207665637" "46f7220";
// These constants are built at start-up in the order they are written, so kSoftware has to stay
// above them. The length field 003c is 60: 16 bytes of SOFTWARE, 12 of address, 24 of integrity
// and 8 of fingerprint.
const std::vector<std::uint8_t> kSampleV4 = bytes(
    "0101003c2112a442b7e7a701bc34d686fa87dfae" + kSoftware +
    "002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96");
const std::vector<std::uint8_t> kSampleV6 = bytes(
    "010100482112a442b7e7a701bc34d686fa87dfae" + kSoftware +
    "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c8292c275bfe3ed41"
    "80280004c8fb0b4c");

// The length field counts the attributes alone, without the 20 header bytes, and is always right
// here, so cases built with this fail for their attributes or id.
std::vector<std::uint8_t> answer(const std::string& attributes_hex, const TransactionId& id = kSampleId) {
  std::vector<std::uint8_t> attributes = bytes(attributes_hex);
  std::vector<std::uint8_t> out = {0x01, 0x01, static_cast<std::uint8_t>(attributes.size() >> 8),
                                   static_cast<std::uint8_t>(attributes.size()), 0x21, 0x12, 0xa4, 0x42};
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

// The port and address are XORed with the magic cookie 2112a442: a147 ^ 2112 = 8055, which is
// 32853, and e112a643 ^ 2112a442 = c0000201.
const std::string kXorV4 = "002000080001a147e112a643";  // 192.0.2.1:32853

TEST(Reflect, RequestIsTheSixtyFourBytesOfTheBindingRequest) {
  // The 20-byte header announces 002c = 44 bytes: a 4-byte attribute header and 40 zero bytes,
  // written as 80 hex digits, for 64 in all.
  const auto request = binding_request(kSampleId);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.end()),
            bytes("0001002c2112a442b7e7a701bc34d686fa87dfae00260028" + std::string(80, '0')));
}

TEST(Reflect, ReadsTheSampleAnswers) {
  EXPECT_EQ(parse_response(kSampleV4, kSampleId), AddrPort::parse("192.0.2.1:32853"));
  EXPECT_EQ(parse_response(kSampleV6, kSampleId), AddrPort::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
}

TEST(Reflect, RefusesEveryAnswerThatIsNotExactlyTheOneAskedFor) {
  TransactionId other = kSampleId;
  // One flipped bit in the last byte is enough to make it another transaction.
  other[11] ^= 1;
  std::vector<std::uint8_t> error_type = kSampleV4;
  error_type[1] = 0x11;  // 0x0111, the error answer
  std::vector<std::uint8_t> long_by_one = kSampleV4;
  long_by_one.push_back(0);
  std::vector<std::uint8_t> short_by_one = kSampleV4;
  short_by_one.pop_back();
  std::vector<std::uint8_t> bad_cookie = kSampleV4;
  bad_cookie[4] = 0x22;
  // 20 header bytes, 4 attribute header bytes and 489 zero bytes make 513.
  std::vector<std::uint8_t> too_long = answer("80220000" + std::string(2 * 489, '0'));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> datagram;
  };
  // The case of family 1 with length 12 has a good attribute behind the bad one: parsing must give
  // up at the first XOR-MAPPED-ADDRESS and not search on.
  const Case cases[] = {
      {"19 bytes", std::vector<std::uint8_t>(kSampleV4.begin(), kSampleV4.begin() + 19)},
      {"513 bytes", too_long},
      {"another transaction", answer(kXorV4, other)},
      {"error answer", error_type},
      {"one byte past the length", long_by_one},
      {"one byte short of the length", short_by_one},
      {"wrong cookie", bad_cookie},
      {"no attribute at all", answer("")},
      {"no XOR-MAPPED-ADDRESS", answer("000100080001a147e112a643")},
      {"family 1 with length 12", answer("0020000c0001a147e112a64300000000" + kXorV4)},
      {"unknown family", answer("002000080003a147e112a643")},
      {"family 2 with length 8", answer("002000080002a147e112a643")},
      {"length below 4", answer("0020000200010000")},
      {"attribute past the end", answer("0020000c0001a147e112a643")},
      {"a QUIC packet", bytes("c00000000108" + std::string(100, '1'))},
  };
  ASSERT_EQ(too_long.size(), 513u);
  for (const Case& c : cases) EXPECT_EQ(parse_response(c.datagram, kSampleId), std::nullopt) << c.what;
}

TEST(Reflect, FirstXorMappedAddressDecidesAndOthersAreSkipped) {
  // MAPPED-ADDRESS (0x0001) before it is skipped; padding of an odd-length attribute is walked.
  EXPECT_EQ(parse_response(answer("000100080001a147c0000201" "80220003616263" "00" + kXorV4), kSampleId),
            AddrPort::parse("192.0.2.1:32853"));
  EXPECT_EQ(parse_response(answer(kXorV4 + "002000080001a147e112a644"), kSampleId),
            AddrPort::parse("192.0.2.1:32853"));
  // Exactly 512 bytes is read.
  const auto longest = answer(kXorV4 + "80220000" + std::string(2 * (512 - 20 - 12 - 4), '0'));
  ASSERT_EQ(longest.size(), 512u);
  EXPECT_EQ(parse_response(longest, kSampleId), AddrPort::parse("192.0.2.1:32853"));
}

}  // namespace
}  // namespace marn::reflect
