/*
 * Checks the big-endian store and load helpers against explicit byte layouts, and the
 * constant-time comparison against pairs that differ in content or in length.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "daemon/base/big_endian.h"
#include "daemon/base/constant_time.h"

namespace marn {
namespace {

TEST(BigEndian, StoresMostSignificantByteFirstAndLoadsItBack) {
  // One buffer serves three widths, so each check looks only at the bytes its own store wrote.
  std::array<std::uint8_t, 8> b{};
  store_be16(b.data(), 0x0102);
  EXPECT_EQ((std::array<std::uint8_t, 2>{b[0], b[1]}), (std::array<std::uint8_t, 2>{0x01, 0x02}));
  EXPECT_EQ(load_be16(b.data()), 0x0102);
  store_be32(b.data(), 0xA1B2C3D4u);
  EXPECT_EQ((std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]}), (std::array<std::uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(load_be32(b.data()), 0xA1B2C3D4u);
  store_be64(b.data(), 0xF1E2D3C4B5A69788ull);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88}));
  EXPECT_EQ(load_be64(b.data()), 0xF1E2D3C4B5A69788ull);
}

TEST(ConstantTime, EqualOnlyForSameSizeAndBytes) {
  struct Case {
    std::vector<std::uint8_t> a, b;
    bool equal;
  };
  // The differing byte sits once at the front and once at the end, so a comparison that skips
  // either fails; a prefix such as {1, 2} must not equal {1, 2, 3}.
  for (const Case& c : {Case{{}, {}, true}, Case{{1, 2, 3}, {1, 2, 3}, true}, Case{{1, 2, 3}, {1, 2, 4}, false},
                        Case{{9, 2, 3}, {1, 2, 3}, false}, Case{{1, 2}, {1, 2, 3}, false}, Case{{}, {0}, false}}) {
    EXPECT_EQ(equal_constant_time(c.a, c.b), c.equal) << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
  }
}

}  // namespace
}  // namespace marn
