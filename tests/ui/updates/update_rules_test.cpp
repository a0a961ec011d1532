// The update feed's decoding, the newer-build test, the announcement rules and the
// installation identifier and day: the pure parts of the update checks and the count.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/kit/model/preferences.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/shell/install_ping.h"
#include "app/ui/shell/update_announcement.h"
#include "app/ui/shell/update_manifest.h"

namespace marn::ui {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Just the three required members; leaving out any one of them makes decoding fail, as the first
// rows of the bad list show.
const std::string minimal = R"({"version":"2.0","build":20,"download":"https://ondrix.example/get"})";

TEST(UpdateManifest, DecodesTheFeedAndFailsWholeOnOneBadMember) {
  // The unknown member "extra" is skipped without harm, so a feed can gain members that this build
  // does not know.
  const auto full = shell::UpdateManifest::decode(
      R"({"version":"2.1","build":21,"download":"https://a.example/d","file":"https://a.example/f",
          "notes":"https://a.example/n","minimum_os":"12","critical":true,"extra":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (shell::UpdateManifest{"2.1", 21, "https://a.example/d", "https://a.example/f", "https://a.example/n", "12",
                                   true}));
  const auto plain = shell::UpdateManifest::decode(minimal);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->critical);
  EXPECT_FALSE(plain->file || plain->notes || plain->minimumOS);

  // Each row spoils one thing. A wrong type in an optional member such as "notes" fails the whole
  // entry instead of dropping the member. The build must be a JSON integer that fits 64 signed
  // bits: 9223372036854775808 is 2^63, one more than the largest.
  for (const char* bad : {
           R"({"build":20,"download":"https://a.example/d"})",
           R"({"version":"2.0","download":"https://a.example/d"})",
           R"({"version":"2.0","build":20})",
           R"({"version":2,"build":20,"download":"https://a.example/d"})",
           R"({"version":"2.0","build":"20","download":"https://a.example/d"})",
           R"({"version":"2.0","build":20.5,"download":"https://a.example/d"})",
           R"({"version":"2.0","build":9223372036854775808,"download":"https://a.example/d"})",
           R"({"version":"2.0","build":20,"download":"https://a.example/d","critical":"yes"})",
           R"({"version":"2.0","build":20,"download":"https://a.example/d","notes":7})",
           R"({"version":"2.0","build":20,"download":"https://a.example/d","file":"http://[::1"})",
           R"({"version":"2.0","build":20,"download":""})",
           R"({"version":"2.0","build":20,"download":"https://a.example/d","minimum_os":14})",
           R"(["version"])",
           R"({"version":"2.0",)",
       })
    EXPECT_FALSE(shell::UpdateManifest::decode(bad)) << bad;
}

TEST(UpdateManifest, TheRunningBuildCountsTheWholeVersion) {
  // Not the patch number, which starts again at every minor release: a later release always has
  // a larger build, and an earlier minor version's patch release is never offered.
  const shell::OsVersion version = shell::OsVersion::parse(base::AppVariant::shortVersion());
  const std::int64_t running = shell::runningBuild(base::AppVariant::build());
  // Version 1.2.3, for instance, counts as at least 1,002,003. This keeps order as long as minor
  // and patch stay below 1,000.
  EXPECT_GE(running, version.major * 1'000'000 + version.minor * 1'000 + version.patch);
  // Build 9 is what a bare patch number would give for 0.0.9. A running 0.1.0 already counts
  // 1,000, so 9 is not newer.
  const shell::UpdateManifest earlierMinor{"0.0.9", 9, "https://a.example/d"};
  EXPECT_FALSE(earlierMinor.isNewer(running, {12, 0, 0}));
}

TEST(UpdateManifest, IsNewerComparesBuildThenTheSystemsMinimum) {
  struct Case {
    std::int64_t build;
    std::optional<std::string> minimum;
    std::int64_t running;
    shell::OsVersion system;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{
           {20, std::nullopt, 20, {12, 0, 0}, false},  // the same build
           {20, std::nullopt, 19, {12, 0, 0}, true},
           {20, "99", 19, {24, 4, 0}, false},
           {20, "14.0", 19, {14, 0, 0}, true},  // equal to the minimum passes
           {20, "14.0", 19, {13, 6, 9}, false},
           {20, "13.5.1.2", 19, {13, 5, 1}, true},
           {20, "beta", 19, {0, 0, 0}, true},  // no digits: 0.0.0
           {20, "..12..", 19, {12, 0, 0}, true},
           {20, "12.x.3", 19, {12, 0, 2}, false},
           {20, std::nullopt, shell::runningBuild("1.2"), {12, 0, 0}, true},  // a build that is no integer is 0
       }) {
    shell::UpdateManifest entry{"v", c.build, "https://a.example/d"};
    entry.minimumOS = c.minimum;
    EXPECT_EQ(entry.isNewer(c.running, c.system), c.newer)
        << c.build << " " << c.minimum.value_or("-") << " " << c.running;
  }
  // One leading sign is accepted. Two signs or an empty text are no integer and give 0, below any
  // positive build in the feed.
  EXPECT_EQ(shell::runningBuild("+12"), 12);
  EXPECT_EQ(shell::runningBuild("-3"), -3);
  EXPECT_EQ(shell::runningBuild(""), 0);
  EXPECT_EQ(shell::runningBuild("+-3"), 0);
}

TEST(UpdateManifest, OnlyHttpsLinksAreOffered) {
  EXPECT_EQ(shell::httpsLink("https://ondrix.example/notes"), "https://ondrix.example/notes");
  // The scheme alone is not enough: "https:/nohost" has the right one but names no host. "notes"
  // has no scheme at all.
  for (const char* other :
       {"http://ondrix.example/notes", "file:///etc/passwd", "javascript:alert(1)", "https:/nohost", "notes"})
    EXPECT_FALSE(shell::httpsLink(std::string(other))) << other;
  EXPECT_FALSE(shell::httpsLink(std::nullopt));
}

TEST(UpdateAnnouncement, AnnouncesOncePerBuildAndCriticalAgainAfterFourHours) {
  // The rules depend on the time passed since an alert, so any fixed instant would do. It plays
  // the part of ten o'clock below.
  const shell::WallTime ten(seconds(1'800'000'000));
  shell::UpdateManifest normal{"2.0", 20, "https://a.example/d"};
  shell::UpdateManifest critical = normal;
  critical.critical = true;

  const shell::UpdateAnnouncement none;
  // The flag is true for the first automatic check after a launch. It makes a difference for
  // critical entries only.
  EXPECT_TRUE(none.announcesOnCheck(normal, false, ten));
  // shown() returns a new record made from the entry, the earlier record and the time; the earlier
  // one is unchanged, so none can be used again below.
  const shell::UpdateAnnouncement afterNormal = shell::UpdateAnnouncement::shown(normal, none, ten);
  EXPECT_FALSE(afterNormal.announcesOnCheck(normal, true, ten + hours(30)));  // across launches, once
  EXPECT_FALSE(afterNormal.announcesOnTick(normal, ten + hours(30)));
  shell::UpdateManifest newer = normal;
  // The record holds a build, so a different build is announced even with no time passed.
  newer.build = 21;
  EXPECT_TRUE(afterNormal.announcesOnCheck(newer, false, ten));

  const shell::UpdateAnnouncement afterCritical = shell::UpdateAnnouncement::shown(critical, none, ten);
  // A critical alert leaves two marks: the announced build, and the build with the time of its
  // alert, from which the four hours run.
  EXPECT_EQ(afterCritical, (shell::UpdateAnnouncement{20, shell::CriticalAlert{20, ten}}));
  EXPECT_FALSE(afterCritical.announcesOnCheck(critical, false, ten + hours(1)));
  EXPECT_TRUE(afterCritical.announcesOnCheck(critical, true, ten + hours(1)));  // a relaunch at 11:00
  // The limit is inclusive: one second short of four hours is quiet, and exactly four hours
  // announces.
  EXPECT_FALSE(afterCritical.announcesOnTick(critical, ten + hours(4) - seconds(1)));
  EXPECT_TRUE(afterCritical.announcesOnTick(critical, ten + hours(4)));
  shell::UpdateManifest otherCritical = critical;
  // The four hours hold only for the build they were recorded with, so critical build 22 is
  // announced after one hour.
  otherCritical.build = 22;
  EXPECT_TRUE(afterCritical.announcesOnTick(otherCritical, ten + hours(1)));
  // The tick repeats critical entries only. The same build without the mark stays quiet after nine
  // hours.
  EXPECT_FALSE(afterCritical.announcesOnTick(normal, ten + hours(9)));

  kit::model::MemoryPreferencesStore store;
  EXPECT_EQ(shell::UpdateAnnouncement::read(store), none);
  afterCritical.write(store);
  EXPECT_EQ(shell::UpdateAnnouncement::read(store), afterCritical);
  // Writing a record without a critical part over one that has it must also clear the stored part;
  // otherwise reading back would mix the two.
  afterNormal.write(store);
  EXPECT_EQ(shell::UpdateAnnouncement::read(store), afterNormal);
}

TEST(InstallPing, IdentifierIgnoresCaseAndWhiteSpaceAndIsLaidOutAsAVersion4Uuid) {
  // The result is optional: a machine id that is empty once white space is removed gives none, as
  // checked below.
  const auto id = shell::InstallPing::installationID("0123456789abcdef0123456789ABCDEF");
  ASSERT_TRUE(id);
  for (const char* same : {"0123456789ABCDEF0123456789ABCDEF", "  0123456789abcdef0123456789abcdef\n",
                           "\t0123456789abcdef0123456789abcdef \r\n"})
    EXPECT_EQ(shell::InstallPing::installationID(same), id) << same;
  EXPECT_NE(shell::InstallPing::installationID("1123456789abcdef0123456789abcdef"), id);
  EXPECT_FALSE(shell::InstallPing::installationID(" \n"));
  // Never the machine id itself.
  EXPECT_EQ(id->find("0123456789abcdef"), std::string::npos);
  // One machine id could meet the layout by luck: a free hex digit is 8, 9, a or b one time in
  // four. Ten ids make a digit that is not set on purpose show up.
  for (const char* machine : {"a", "b", "c", "d", "e", "f", "0", "1", "2", "3"}) {
    const std::string text = *shell::InstallPing::installationID(machine);
    // 32 hex digits and four hyphens make 36. The test stops here if the size is wrong, because
    // the lines below index into the text.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[13], '-');
    EXPECT_EQ(text[18], '-');
    EXPECT_EQ(text[23], '-');
    // Index 14 holds the UUID version, and index 19 the variant, whose two top bits are 10: that
    // leaves 8, 9, a and b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
  }
}

TEST(InstallPing, DayIsTheUtcDayAndTheBodyHasFiveTexts) {
  // 23:30 on 31 December 2026 two hours behind UTC is 01:30 on 1 January 2027 in UTC.
  const auto lateLocal =
      std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + hours(23) + std::chrono::minutes(30);
  EXPECT_EQ(shell::InstallPing::day(lateLocal + hours(2)), "2027-01-01");
  // Month and day are padded to two digits.
  EXPECT_EQ(shell::InstallPing::day(std::chrono::sys_days(std::chrono::year(2026) / 3 / 9)), "2026-03-09");

  // Parsed values are compared, so the order of members is free, but one member more than these
  // five would fail.
  const auto body = nlohmann::json::parse(shell::InstallPing::body("id", "0.1.0", "12"));
  EXPECT_EQ(body,
            (nlohmann::json{
                {"install", "id"}, {"product", "marn"}, {"platform", "linux"}, {"version", "0.1.0"}, {"os", "12"}}));
}

}  // namespace
}  // namespace marn::ui
