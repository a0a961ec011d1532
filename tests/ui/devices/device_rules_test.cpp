// The rules behind the device pages: which rows a detail shows, the status and folder
// texts, the policy picker's options and the Internet box's forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/main/connect_box_rules.h"
#include "app/ui/main/device_detail_rules.h"
#include "app/ui/main/receive_folder_rules.h"
#include "app/ui/widgets/short_fingerprint.h"
#include "tests/ui/support/find.h"

namespace marn::ui {
namespace {

using kit::strings::Connection;
using kit::protocol::ConnectUpdate;
using kit::protocol::TrustedDevice;
using test::inSentence;
using Row = main::DetailRowKind;

// Fields not set here keep their defaults, so a title falls back to "Studio" until a test gives
// the device a localName.
TrustedDevice rulesDevice(std::optional<std::string> lastStatus) {
  TrustedDevice d;
  d.deviceId = std::string(64, 'a');
  d.peerName = "Studio";
  d.lastStatus = std::move(lastStatus);
  return d;
}

// Groups are split at dashes and empty ones are skipped, so "-ABCD--EFGH-IJKL-" still gives
// "ABCD-EFGH". Text without a dash is one group and is kept whole, whatever its length.
TEST(DeviceRules, ShortFingerprintKeepsTheFirstTwoNonEmptyGroups) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567", "ABCD-EFGH"},
      {"ABCDEFGH", "ABCDEFGH"},
      {"", ""},
      {"ABCD", "ABCD"},
      {"-ABCD--EFGH-IJKL-", "ABCD-EFGH"},
      {"---", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(widgets::shortFingerprint(c.in), c.out) << c.in;
}

// Vectors compare element by element, so this fixes the order of the rows as well as which ones
// appear.
TEST(DeviceRules, DetailRowsAChangedIdentityKeepsOnlyTheRowsThatDescribeTheDevice) {
  const std::vector<Row> changed{Row::system, Row::fingerprint, Row::lastConnected, Row::pairedOn, Row::waiting};
  // A connection is never given for a changed device, but the rule must not depend on it.
  EXPECT_EQ(main::detailRows(rulesDevice("identity_mismatch"), Connection::localDirect, true), changed);
  // Taking away both the connection and the feature changes nothing: the status, policy and folder
  // rows are already left out for this device.
  EXPECT_EQ(main::detailRows(rulesDevice("identity_mismatch"), std::nullopt, false), changed);
}

TEST(DeviceRules, DetailRowsStatusNeedsAConnectionAndTheFolderRowTheFeature) {
  for (const char* status : {"unreachable", "not_trusted", "connected"}) {
    // Connection::notReachable is still a value. The status row depends on a connection being
    // given, not on the device being reachable, and the three lastStatus texts make no difference.
    EXPECT_EQ(main::detailRows(rulesDevice(status), Connection::notReachable, true),
              (std::vector<Row>{Row::system, Row::fingerprint, Row::status, Row::lastConnected, Row::pairedOn,
                                Row::waiting, Row::receivePolicy, Row::receiveFolder}))
        << status;
  }
  // Two rows drop out here: status, for want of a connection, and receiveFolder, for want of the
  // feature. The policy row stays in either case.
  EXPECT_EQ(main::detailRows(rulesDevice(std::nullopt), std::nullopt, false),
            (std::vector<Row>{Row::system, Row::fingerprint, Row::lastConnected, Row::pairedOn, Row::waiting,
                              Row::receivePolicy}));
}

TEST(DeviceRules, DeviceTitleMarksAChangedIdentityAfterTheDisplayName) {
  TrustedDevice d = rulesDevice("identity_mismatch");
  // An empty localName counts as none, so the title uses peerName.
  d.localName = "";
  EXPECT_EQ(main::deviceTitle(d), inSentence("Studio") + ", identity changed");
  d.localName = "Desk";
  // The status changes along with the name, so the suffix must go while the new localName takes
  // over from "Studio".
  d.lastStatus = "unreachable";
  EXPECT_EQ(main::deviceTitle(d), inSentence("Desk"));
}

TEST(DeviceRules, StatusValueSinceOnlyForADirectConnectionReachedBefore) {
  const double at = 1'700'000'000;
  // The expected date comes from the application's own formatter, which keeps the test independent
  // of the time zone and date format of the machine.
  const std::string when = *kit::strings::Texts::date(at);
  // A time is passed here too, yet no "since" may follow, because the device is not reached
  // directly now.
  EXPECT_EQ(main::statusValue(Connection::notReachable, at, false), "Not reachable");
  EXPECT_EQ(main::statusValue(Connection::localDirect, std::nullopt, false), "Local direct");
  EXPECT_EQ(main::statusValue(Connection::internetDirect, at, false), "Internet direct, since " + when);
  // The last argument is the refusal; it replaces the whole text, including the connection and the
  // time.
  EXPECT_EQ(main::statusValue(Connection::notReachable, at, true), "No longer trusts this computer");
}

TEST(DeviceRules, TheStateLineGivesTheRefusalBeforeHowTheDeviceIsReached) {
  using kit::strings::L10n;
  EXPECT_EQ(main::deviceState(Connection::notReachable, true), (main::DeviceState{L10n::deviceRefused(), L10n::deviceRefusedHelp()}));
  // A refusal needs no connection to be shown, while with neither of them the state is empty, as
  // the last check expects.
  EXPECT_EQ(main::deviceState(std::nullopt, true).title, L10n::deviceRefused());
  EXPECT_EQ(main::deviceState(Connection::notReachable, false),
            (main::DeviceState{L10n::statusNotReachable(), L10n::statusNotReachableHelp()}));
  EXPECT_EQ(main::deviceState(std::nullopt, false), main::DeviceState{});
}

TEST(DeviceRules, ReceivePolicyOptionsTheDefaultOnlyWithTheFeature) {
  const auto values = [](bool feature) {
    std::vector<std::string> out;
    for (const main::PolicyOption& o : main::receivePolicyOptions(feature)) out.push_back(o.value);
    return out;
  };
  EXPECT_EQ(values(true), (std::vector<std::string>{"default", "ask", "auto"}));
  EXPECT_EQ(values(false), (std::vector<std::string>{"ask", "auto"}));
  // "auto" comes last with or without the feature, so back() picks its title.
  EXPECT_EQ(main::receivePolicyOptions(false).back().title, "Accept automatically, within the limits");
}

// The id matches the one rulesDevice gives. The "lan" passed here does not produce a path row by
// itself: a connected attempt without a Connection argument is expected to show none.
ConnectUpdate attemptIn(const char* state) { return ConnectUpdate{std::string(64, 'a'), state, "lan", {}, {}}; }

TEST(DeviceRules, ConnectBoxFollowsTheLatestAttempt) {
  const std::string help = kit::strings::L10n::deviceConnectHelp();
  const struct {
    std::optional<const char*> state;
    bool running;
    bool enabled;
    std::optional<Connection> path;
  } cases[] = {
      {std::nullopt, false, true, std::nullopt},    {"looking", true, false, std::nullopt},
      {"connecting", true, false, std::nullopt},    {"connected", false, false, Connection::localDirect},
      {"disconnected", false, true, std::nullopt},  {"failed", false, true, std::nullopt},
  };
  // Each case passes Connection::localDirect, so an empty path in the table means the attempt's
  // state held it back. Only "connected" lets it through, and that state also disables Connect
  // without counting as running. The state is streamed so a failure names its case.
  for (const auto& c : cases) {
    std::optional<ConnectUpdate> attempt;
    if (c.state) attempt = attemptIn(*c.state);
    const main::ConnectBoxShape shape = main::connectBoxShape(true, attempt, std::nullopt, "sentence", Connection::localDirect);
    EXPECT_FALSE(shape.pairAgain);
    EXPECT_EQ(shape.running, c.running) << c.state.value_or("none");
    EXPECT_EQ(shape.connectEnabled, c.enabled) << c.state.value_or("none");
    EXPECT_EQ(shape.path, c.path) << c.state.value_or("none");
    EXPECT_EQ(shape.sentence, "sentence");
    EXPECT_EQ(shape.explanation, help);
  }
}

TEST(DeviceRules, ConnectBoxABlockedServiceDisablesConnectButKeepsCancel) {
  const std::optional<std::string> block = "No pairing service";
  const main::ConnectBoxShape idle = main::connectBoxShape(std::nullopt, std::nullopt, block, std::nullopt, std::nullopt);
  EXPECT_FALSE(idle.connectEnabled);
  EXPECT_EQ(idle.explanation, *block);
  // The block is still set, but an attempt already under way must stay running, since that is what
  // keeps Cancel on offer.
  const main::ConnectBoxShape looking = main::connectBoxShape(std::nullopt, attemptIn("looking"), block, std::nullopt, std::nullopt);
  EXPECT_TRUE(looking.running);
  // Connected without a known path shows no path row.
  EXPECT_EQ(main::connectBoxShape(true, attemptIn("connected"), std::nullopt, std::nullopt, std::nullopt).path, std::nullopt);
}

TEST(DeviceRules, ConnectBoxWithoutAPairSecretOnlyPairAgain) {
  const main::ConnectBoxShape shape =
      main::connectBoxShape(false, attemptIn("looking"), std::nullopt, "sentence", Connection::localDirect);
  // Comparing the whole shape proves that the running attempt, the sentence and the path are all
  // ignored: every member but pairAgain must keep its default.
  EXPECT_EQ(shape, main::ConnectBoxShape{.pairAgain = true});
}

// The home folder matches only at a path boundary, so "/home/anabel" is not taken for "/home/ana"
// plus "bel". A trailing slash on the home folder makes no difference, and a home of "/" shortens
// nothing.
TEST(DeviceRules, ReceiveFolderTextWritesTheHomeFolderAsTilde) {
  const struct {
    std::optional<std::string> dir;
    const char* home;
    std::string shown;
  } cases[] = {
      {std::nullopt, "/home/ana", "The default folder"},
      {"/home/ana/Incoming", "/home/ana", "~/Incoming"},
      {"/home/ana/Incoming", "/home/ana/", "~/Incoming"},
      {"/home/ana", "/home/ana", "~"},
      {"/home/anabel/Incoming", "/home/ana", "/home/anabel/Incoming"},
      {"/srv/in", "/home/ana", "/srv/in"},
      {"/srv/in", "/", "/srv/in"},
  };
  for (const auto& c : cases) EXPECT_EQ(main::receiveFolderText(c.dir, c.home), c.shown) << c.dir.value_or("none");
}

// Gives each test its own temporary tree with three folders and one plain file, removed
// afterwards.
class DeviceRulesFolders : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
    // and root is taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "marn-receive-start-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::filesystem::create_directories(root / "device");
    std::filesystem::create_directories(root / "settings");
    std::filesystem::create_directories(root / "default");
    std::ofstream(root / "file") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string at(const char* name) const { return (root / name).string(); }
  std::filesystem::path root;
};

TEST_F(DeviceRulesFolders, TakesTheFirstFolderNamedThenItsNearestExistingParent) {
  const std::string fallback = at("default");
  EXPECT_EQ(main::receiveFolderStart(at("device"), at("settings"), fallback), at("device"));
  EXPECT_EQ(main::receiveFolderStart(std::nullopt, at("settings"), fallback), at("settings"));
  // Empty strings count as unset, so both are passed over and the fallback is used.
  EXPECT_EQ(main::receiveFolderStart("", "", fallback), fallback);
  // The fallback is also walked up when it does not exist: "default/Ondrix Marn" is missing, so
  // its parent opens.
  EXPECT_EQ(main::receiveFolderStart(std::nullopt, std::nullopt, at("default/Ondrix Marn")), fallback);
  // A device folder that is gone, or a file in its place, opens in the nearest folder above.
  EXPECT_EQ(main::receiveFolderStart(at("device/gone/deeper"), at("settings"), fallback), at("device"));
  EXPECT_EQ(main::receiveFolderStart(at("file"), std::nullopt, fallback), root.string());
  // Once a device folder is named, the search climbs from it as far as "/" and does not turn to
  // the fallback. A relative path ends there too, not in the working directory.
  EXPECT_EQ(main::receiveFolderStart("/no-such-folder-here/x", std::nullopt, fallback), "/");
  EXPECT_EQ(main::receiveFolderStart("relative/path", std::nullopt, fallback), "/");
}

}  // namespace
}  // namespace marn::ui
