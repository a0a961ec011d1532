// Sending across a wide-area path: the path's own rules with a manual clock, and a direct send
// between two marn-cored processes in network namespaces joined by a path of delay, random
// loss, a rate and a small queue (root), whose bytes must all arrive in order.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"
#include "tests/support/wan_wire.h"

namespace marn::test {
namespace {

using WanTime = WanShaper::TimePoint;
constexpr WanTime kWanEpoch{std::chrono::seconds(1000)};

TEST(WanShaper, DelayRateAndQueue) {
  // 8 Mbit/s is a byte per microsecond; the queue holds three frames of 1,000 bytes.
  const WanProfile line{std::chrono::microseconds(500), 0, 8'000'000, 3000};
  struct Offer {
    std::chrono::microseconds at;
    std::size_t bytes;
    std::optional<std::chrono::microseconds> out;
  };
  struct Case {
    const char* name;
    WanProfile profile;
    std::vector<Offer> offers;
  };
  using us = std::chrono::microseconds;
  const std::vector<Case> cases = {
      {"delay only", WanProfile{us(25'000)}, {{us(0), 1500, us(25'000)}, {us(0), 1500, us(25'000)}, {us(7), 60, us(25'007)}}},
      {"a burst fills the queue, the tail is dropped",
       line,
       {{us(0), 1000, us(1500)}, {us(0), 1000, us(2500)}, {us(0), 1000, us(3500)}, {us(0), 1000, std::nullopt}}},
      {"the queue drains at the rate",
       line,
       {{us(0), 1000, us(1500)}, {us(0), 1000, us(2500)}, {us(0), 1000, us(3500)}, {us(1000), 1000, us(4500)}}},
      {"an idle line starts afresh", line, {{us(0), 1000, us(1500)}, {us(9000), 200, us(9700)}}},
      {"certain loss", WanProfile{us(0), 1.0}, {{us(0), 1500, std::nullopt}, {us(5), 60, std::nullopt}}},
  };
  for (const Case& c : cases) {
    WanShaper shaper(1);
    shaper.set(c.profile);
    for (std::size_t i = 0; i < c.offers.size(); ++i) {
      const Offer& o = c.offers[i];
      const std::optional<WanTime> out = shaper.offer(kWanEpoch + o.at, o.bytes);
      ASSERT_EQ(out.has_value(), o.out.has_value()) << c.name << ", frame " << i;
      if (out) EXPECT_EQ(*out - kWanEpoch, *o.out) << c.name << ", frame " << i;
    }
  }
}

TEST(WanShaper, RandomLossKeepsItsRate) {
  WanShaper shaper(62);
  shaper.set(WanProfile{std::chrono::milliseconds(10), 0.01});
  int lost = 0;
  for (int i = 0; i < 100'000; ++i) lost += shaper.offer(kWanEpoch, 1500) ? 0 : 1;
  EXPECT_GT(lost, 850);
  EXPECT_LT(lost, 1150);
}

TEST(WanSend, EveryByteCrossesALossyPath) {
  if (auto reason = WanWire::missing()) GTEST_SKIP() << *reason;
  Sandbox box;
  WanWire wire;
  TrustedPair pair(box.path() / "pair", {},
                   {TrustedPair::Where{wire.netns_a(), WanWire::kAddressA},
                    TrustedPair::Where{wire.netns_b(), WanWire::kAddressB}});
  pair.accept_automatically();
  // Loss in both directions, and a queue of some 40 frames in front of 40 Mbit/s that a
  // sender overflows when it pushes too hard.
  wire.set(WanProfile{std::chrono::milliseconds(20), 0.02, 40'000'000, 60'000});
  const std::string bytes = patterned_bytes(3 << 20, 62);
  const std::filesystem::path file = box.write("out/far.bin", bytes);

  const Json response =
      pair.a().daemon->request("send", Json{{"paths", {file.string()}}, {"device_id", pair.b().device_id}, {"queue", false}});
  ASSERT_EQ(response["ok"], true) << response.dump();
  const std::string id = response["result"]["transfer_id"].get<std::string>();
  EXPECT_TRUE(pair.b().daemon->wait_transfer(id, "completed", std::chrono::seconds(90)));
  EXPECT_TRUE(pair.a().daemon->wait_transfer(id, "completed", std::chrono::seconds(10)));
  EXPECT_EQ(Sandbox::read(pair.b().downloads / "Ondrix Marn" / "far.bin"), bytes);
}

}  // namespace
}  // namespace marn::test
