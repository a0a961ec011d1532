#include "daemon/core/store/auto_budget.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "daemon/core/intake/policy.h"
#include "tests/support/sandbox.h"

namespace marn::store {
namespace {

constexpr std::uint64_t GiB = 1'073'741'824;
constexpr std::uint64_t kNow = 1'700'000'000;

TEST(AutoBudget, WindowEdges) {
  test::Sandbox box;
  box.write("auto-accept.json", R"({"format":1,"accepted":[)"
                                R"([1700000301,1],[1700000300,2],[1700000000,4],)"
                                R"([1699913601,8],[1699913600,16]]})");
  auto budget = AutoBudget::load(box.path());
  ASSERT_EQ(budget.accepted().size(), 5u);
  // 301 s ahead and exactly 86,400 s old are out; 300 s ahead and 86,399 s old count.
  EXPECT_EQ(budget.used(kNow), 2u + 4u + 8u);
  EXPECT_EQ(budget.accepted().size(), 3u);
  EXPECT_EQ(budget.used(kNow + 86'400), 2u);
  EXPECT_EQ(budget.used(kNow + 86'700), 0u);
}

TEST(AutoBudget, SaturatesAtTheEdgesOfTime) {
  test::Sandbox box;
  box.write("auto-accept.json",
            "{\"format\":1,\"accepted\":[[1700000000,18446744073709551615],"
            "[1700000000,5],[18446744073709551000,7]]}");
  EXPECT_EQ(AutoBudget::load(box.path()).used(kNow), UINT64_MAX);
  // time + 86,400 stops at the largest value rather than wrapping round to a past time.
  auto late = AutoBudget::load(box.path());
  EXPECT_EQ(late.used(UINT64_MAX - 1), 7u);
  EXPECT_EQ(late.used(UINT64_MAX), 0u);
}

TEST(AutoBudget, AddRewritesTheFileAndSurvivesARestart) {
  test::Sandbox box;
  auto budget = AutoBudget::load(box.path());
  EXPECT_EQ(budget.used(kNow), 0u);
  auto first = budget.add(kNow - 90'000, 7);  // already outside the window by the next add
  auto second = budget.add(kNow, 5);
  auto third = budget.add(kNow + 10, 6);
  ASSERT_TRUE(first && second && third);
  // Nothing is written until a rewrite runs, and one that runs after a later one keeps the
  // later content, as the pool's threads may run them in either order.
  EXPECT_FALSE(std::filesystem::exists(box / "auto-accept.json"));
  (*second)();
  EXPECT_EQ(test::Sandbox::read(box / "auto-accept.json"), R"({"format":1,"accepted":[[1700000000,5]]})");
  (*third)();
  (*first)();
  EXPECT_EQ(test::Sandbox::read(box / "auto-accept.json"),
            R"({"format":1,"accepted":[[1700000000,5],[1700000010,6]]})");
  struct stat st {};
  ASSERT_EQ(::stat((box / "auto-accept.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reloaded = AutoBudget::load(box.path());
  EXPECT_EQ(reloaded.accepted(), budget.accepted());
  EXPECT_EQ(reloaded.used(kNow + 10), 11u);
}

TEST(AutoBudget, DamagedFilesGiveAnEmptyBudgetAndAreReplacedOnAdd) {
  const char* damaged[] = {
      "not json",
      R"({"accepted":[]})",
      R"({"format":1,"accepted":[[1,2]]} x)",
      R"({"format":1,"format":1})",
      R"({"format":1,"accepted":[],"accepted":[]})",
      R"({"format":1,"accepted":[[1,2,3]]})",
      R"({"format":1,"accepted":[[1]]})",
      R"({"format":1,"accepted":[[-1,2]]})",
      R"({"format":1,"accepted":[[1.5,2]]})",
      R"({"format":1,"accepted":[[1,"2"]]})",
      R"({"format":1,"accepted":null})",
      R"({"format":1,"accepted":{}})",
      R"([1,2])",
      "",
  };
  for (const char* text : damaged) {
    EXPECT_EQ(auto_budget::decode(text), std::nullopt) << text;
  }
  // Unknown members are ignored; the format's value is not examined; "accepted" may be missing.
  EXPECT_EQ(auto_budget::decode(R"({"format":1})"), std::vector<AutoBudget::Record>{});
  EXPECT_EQ(auto_budget::decode(R"({"format":"x","other":[1],"accepted":[[3,4]]})"),
            (std::vector<AutoBudget::Record>{{3, 4}}));

  test::Sandbox box;
  box.write("auto-accept.json", "not json");
  auto budget = AutoBudget::load(box.path());
  EXPECT_TRUE(budget.accepted().empty());
  EXPECT_EQ(test::Sandbox::read(box / "auto-accept.json"), "not json");  // left in place
  auto rewrite = budget.add(kNow, 1);
  ASSERT_TRUE(rewrite);
  (*rewrite)();
  EXPECT_EQ(test::Sandbox::read(box / "auto-accept.json"), R"({"format":1,"accepted":[[1700000000,1]]})");
}

TEST(AutoBudget, FailedWriteKeepsTheListInMemory) {
  test::Sandbox box;
  auto budget = AutoBudget::load(box / "no-such-folder");
  auto rewrite = budget.add(kNow, 3);
  ASSERT_TRUE(rewrite);
  (*rewrite)();
  EXPECT_EQ(budget.used(kNow), 3u);
  EXPECT_FALSE(std::filesystem::exists(box / "no-such-folder"));
}

TEST(AutoBudget, FiveFullOffersUseUpTheDefaultBudget) {
  test::Sandbox box;
  auto budget = AutoBudget::load(box.path());
  Settings settings;
  settings.download_dir = box.path();
  identity::TrustedDevice device;
  device.require_approval = false;
  for (int i = 0; i < 5; ++i) {
    std::uint64_t now = kNow + 3600 * i;
    ASSERT_EQ(intake::decide(settings, device, false, false, GiB, budget.used(now)).kind,
              intake::ReceiveDecision::Kind::accept);
    budget.add(now, GiB);
  }
  EXPECT_EQ(intake::decide(settings, device, false, false, 1, budget.used(kNow + 5 * 3600)),
            intake::ReceiveDecision::ask(records::AskReason::over_budget));
  // The first offer leaves the window 24 hours after it was accepted.
  EXPECT_EQ(intake::decide(settings, device, false, false, GiB, budget.used(kNow + 86'400)).kind,
            intake::ReceiveDecision::Kind::accept);
}

}  // namespace
}  // namespace marn::store
