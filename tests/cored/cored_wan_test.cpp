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

TEST(WanShaper, DelayRateAndHeldFrames) {
  using us = std::chrono::microseconds;
  using Fate = WanShaper::Fate;
  // 8 Mbit/s is a byte per microsecond; three frames may be held, waiting or on their way.
  const WanProfile line{us(500), 0, 8'000'000, 3};
  struct Offer {
    us at;
    std::size_t bytes;
    std::optional<us> out;  // none: dropped because three frames are held
  };
  struct Case {
    const char* name;
    WanProfile profile;
    std::vector<Offer> offers;
  };
  const std::vector<Case> cases = {
      {"delay only: frames on their way count against the bound",
       WanProfile{us(25'000), 0, 0, 2},
       {{us(0), 1500, us(25'000)}, {us(3), 60, us(25'003)}, {us(7), 1500, std::nullopt},
        {us(25'000), 1500, us(50'000)}}},
      {"no bound: any number on their way",
       WanProfile{us(25'000), 0, 0, 0},
       {{us(0), 1500, us(25'000)}, {us(0), 1500, us(25'000)}, {us(0), 1500, us(25'000)}, {us(0), 1500, us(25'000)}}},
      {"a burst fills the queue, the tail is dropped",
       line,
       {{us(0), 1000, us(1500)}, {us(0), 1000, us(2500)}, {us(0), 1000, us(3500)}, {us(0), 1000, std::nullopt}}},
      {"a frame that came out frees its place",
       line,
       {{us(0), 1000, us(1500)}, {us(0), 1000, us(2500)}, {us(0), 1000, us(3500)}, {us(1000), 1000, std::nullopt},
        {us(1500), 1000, us(4500)}}},
      {"an idle line starts afresh", line, {{us(0), 1000, us(1500)}, {us(9000), 200, us(9700)}}},
  };
  for (const Case& c : cases) {
    WanShaper shaper(1);
    shaper.set(c.profile);
    for (std::size_t i = 0; i < c.offers.size(); ++i) {
      const Offer& o = c.offers[i];
      const WanShaper::Passage passage = shaper.offer(kWanEpoch + o.at, o.bytes);
      ASSERT_EQ(passage.fate, o.out ? Fate::passes : Fate::overflowed) << c.name << ", frame " << i;
      if (o.out) EXPECT_EQ(passage.out - kWanEpoch, *o.out) << c.name << ", frame " << i;
    }
  }
}

TEST(WanShaper, RandomLossKeepsItsRate) {
  WanShaper shaper(62);
  shaper.set(WanProfile{std::chrono::milliseconds(10), 0.01});
  int lost = 0;
  for (int i = 0; i < 100'000; ++i) lost += shaper.offer(kWanEpoch, 1500).fate == WanShaper::Fate::lost ? 1 : 0;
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
  // Loss in both directions, and 40 Mbit/s with room for 100 frames: some 67 on their way,
  // so a queue of about 30 that a sender overflows when it pushes too hard.
  wire.set(WanProfile{std::chrono::milliseconds(20), 0.02, 40'000'000, 100});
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
