/*
 * Checks base64url against known pairs in both directions, and the decoder's refusal of text that
 * is not in the one accepted form.
 */
#include "daemon/common/base64url.h"

#include <gtest/gtest.h>

namespace marn::test {
namespace {

std::vector<std::uint8_t> b64_bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Url, KnownAnswersBothWays) {
  // RFC 4648's vectors without padding, and the two symbols that differ from standard base64.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64url::encode(b64_bytes(plain)), coded);
    EXPECT_EQ(base64url::decode(coded), b64_bytes(plain)) << coded;
  }
}

TEST(Base64Url, DecodeRefusesWhatEncodeNeverWrites) {
  // Leftover bits must be zero: "f" ends in g (32, 100000), while the h of "Zh" is 33 (100001), so
  // "Zh" is refused although its first eight bits match.
  for (std::string_view bad : {"Zg==", "Zg=", "Z", "Zm9vY", "Zh", "Zm9", "+/8", "Zm 9v", "Zm9v\n"}) {
    EXPECT_FALSE(base64url::decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace marn::test
