/*
 * Checks token buckets that limit how often a key, an address or a device, may act, together with
 * a global bucket shared by all keys. A call to allow charges the key's bucket and needs a token
 * from the global one as well. The caller passes the instant, so the tests move time forward
 * without waiting.
 */
#include "daemon/core/intake/ratelimit.h"

#include <gtest/gtest.h>

namespace marn::intake {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1000h;

IpKey ip4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return IpKey::v4({a, b, c, d}); }

// Writes n into the last four address bytes, highest byte first, so that different numbers give
// different keys: 5000 ends in 0x13, 0x88.
IpKey numbered(std::uint32_t n) {
  IpKey::Bytes b{0x20, 0x01, 0x0d, 0xb8};
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
  return IpKey::v6(b);
}

DeviceId device(std::uint8_t n) {
  DeviceId::Bytes b{};
  b[31] = n;
  return DeviceId(b);
}

TEST(RateLimiter, BurstAtOnceThenOnePerPeriod) {
  RateLimiter<IpKey> accept(ratelimit::kAcceptPerAddress, ratelimit::kAcceptGlobal);
  auto a = ip4(192, 0, 2, 1);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(accept.allow(a, t0)) << i;
  EXPECT_FALSE(accept.allow(a, t0));
  // After 999 ms the refill is still short of a whole token; the refusal does not discard it, so
  // the token is there at 1 s.
  EXPECT_FALSE(accept.allow(a, t0 + 999ms));
  EXPECT_TRUE(accept.allow(a, t0 + 1s));
  EXPECT_FALSE(accept.allow(a, t0 + 1s));
  // Another address has its own bucket.
  EXPECT_TRUE(accept.allow(ip4(192, 0, 2, 2), t0 + 1s));
}

TEST(RateLimiter, MappedAndPlainIpv4AreOneKey) {
  RateLimiter<IpKey> pairing(ratelimit::kPairingPerAddress, ratelimit::kPairingGlobal);
  IpKey mapped = IpKey::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 51, 100, 7});
  EXPECT_EQ(mapped, ip4(198, 51, 100, 7));
  EXPECT_EQ(IpKey::of(AddrPort::v4({198, 51, 100, 7}, 1)), mapped);
  // The numbers after the address differ from call to call, yet the key stays the same: it depends
  // on the address alone.
  EXPECT_EQ(IpKey::of(AddrPort::v6(mapped.bytes(), 2, 3)), mapped);
  EXPECT_NE(IpKey::of(AddrPort::v6({0x20, 0x01, 0x0d, 0xb8}, 1)), mapped);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pairing.allow(ip4(198, 51, 100, 7), t0));
  EXPECT_FALSE(pairing.allow(mapped, t0));
  EXPECT_TRUE(pairing.allow(mapped, t0 + 60s));
}

TEST(RateLimiter, TextsPerDeviceAndOverAllDevices) {
  RateLimiter<DeviceId> texts(ratelimit::kTextPerDevice, ratelimit::kTextGlobal);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(texts.allow(device(0), t0));
  EXPECT_FALSE(texts.allow(device(0), t0 + 2999ms));
  EXPECT_TRUE(texts.allow(device(0), t0 + 3s));

  // A fresh limiter is needed because the calls above have already spent global tokens.
  RateLimiter<DeviceId> all(ratelimit::kTextPerDevice, ratelimit::kTextGlobal);
  int passed = 0;
  for (std::uint8_t d = 0; d < 21; ++d) {
    for (int i = 0; i < 20; ++i) passed += all.allow(device(d), t0) ? 1 : 0;
  }
  // 21 devices with 20 tries each make 420, all within their own burst, so the global burst of 400
  // is what refuses the last 20.
  EXPECT_EQ(passed, 400);
  // One global token returns after 150 ms; this device takes it and leaves none for the next.
  EXPECT_TRUE(all.allow(device(21), t0 + 150ms));
  EXPECT_FALSE(all.allow(device(22), t0 + 150ms));
}

TEST(RateLimiter, GlobalRefusalStillSpendsTheKeysToken) {
  // A limit is the time to earn one token, then the burst. The two refusals below use up both of
  // b's tokens, and the next takes an hour to return.
  RateLimiter<IpKey> limiter(Limit{1h, 2}, Limit{1s, 1});
  auto a = ip4(10, 0, 0, 1), b = ip4(10, 0, 0, 2), c = ip4(10, 0, 0, 3);
  EXPECT_TRUE(limiter.allow(a, t0));
  EXPECT_FALSE(limiter.allow(b, t0));  // global empty: b pays anyway
  EXPECT_FALSE(limiter.allow(b, t0));
  // The global bucket has refilled, b's own has not: b is refused, a newcomer is not.
  EXPECT_FALSE(limiter.allow(b, t0 + 1s));
  EXPECT_TRUE(limiter.allow(c, t0 + 1s));
}

TEST(RateLimiter, FullMapRefusesNewKeysUntilOneHasRefilled) {
  // The global limit is generous enough to play no part here.
  RateLimiter<IpKey> limiter(Limit{10s, 2}, Limit{1ns, 1'000'000});
  ASSERT_TRUE(limiter.allow(numbered(0), t0));
  // These keys start 5 s after key 0. With one of two tokens spent and 10 s per token, key 0 is
  // full again at +10 s and the others at +15 s at the earliest.
  for (std::uint32_t n = 1; n < ratelimit::kMaxKeys; ++n) ASSERT_TRUE(limiter.allow(numbered(n), t0 + 5s));
  ASSERT_EQ(limiter.tracked_keys(), ratelimit::kMaxKeys);

  EXPECT_FALSE(limiter.allow(numbered(5000), t0 + 5s));
  EXPECT_TRUE(limiter.allow(numbered(7), t0 + 5s));  // known keys are still served
  EXPECT_EQ(limiter.tracked_keys(), ratelimit::kMaxKeys);

  // Key 0 is full again at +10 s; every other key is still partly used.
  EXPECT_TRUE(limiter.allow(numbered(5000), t0 + 10s));
  EXPECT_EQ(limiter.tracked_keys(), ratelimit::kMaxKeys);
  // Key 0 made room for 5000, and no other bucket is full yet.
  EXPECT_FALSE(limiter.allow(numbered(5001), t0 + 10s));
}

TEST(Bucket, RefillIsCappedAndIgnoresEarlierInstants) {
  Limit limit{2s, 5};
  Bucket bucket{0.0, t0};
  bucket.refill(limit, t0 + 3s);
  // 3 s at 2 s per token earn 1.5 tokens; fractions are kept.
  EXPECT_DOUBLE_EQ(bucket.tokens, 1.5);
  bucket.refill(limit, t0 + 1s);  // out of order: nothing earned
  EXPECT_DOUBLE_EQ(bucket.tokens, 1.5);
  EXPECT_TRUE(bucket.take(limit, t0 + 1s));
  EXPECT_FALSE(bucket.take(limit, t0 + 1s));
  EXPECT_DOUBLE_EQ(bucket.tokens, 0.5);  // a refusal keeps what was refilled
  bucket.refill(limit, t0 + 1h);
  // An hour would earn 1,800 tokens, but the burst of 5 is the cap.
  EXPECT_DOUBLE_EQ(bucket.tokens, 5.0);

  // A zero period counts as one nanosecond.
  Bucket fast{0.0, t0};
  EXPECT_TRUE(fast.take(Limit{0ns, 3}, t0 + 1ns));
}

}  // namespace
}  // namespace marn::intake
