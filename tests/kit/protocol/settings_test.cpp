/*
 * Checks both directions of the settings exchange: reading the daemon's full settings answer into
 * Settings, and writing a SettingsChange as request parameters. Reading starts from kSettings,
 * which the tests decode, copy or vary one key at a time. Writing goes through params() and
 * compares exact text, because the difference between a missing key, a null and a value carries
 * the meaning of a change. Equality is tested on both types so that these states do not collapse
 * into one another.
 */
#include "app/kit/protocol/settings.h"

#include <gtest/gtest.h>

#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

// "get_settings" as the daemon answers it: every setting, absent ones as null.
constexpr const char* kSettings = R"({
  "format": 1, "device_name": "desk", "listen_port": 47470, "lan_visible": false, "lan_browse": null,
  "download_dir": "/home/u/Downloads/Ondrix Marn", "download_dir_is_default": true, "collision_rule": "rename",
  "approval_window_secs": 60, "pairing_service_enabled": false, "pairing_service_url": null,
  "reflector_address": null, "internet_reachable": false, "preserve_mtime": true, "send_limit_bps": null,
  "receive_limit_bps": 1048576, "max_parallel_transfers": 4, "keep_partial_on_cancel": false,
  "port_mapping_enabled": false, "check_interval": "10m", "queue_retention": "until_delivered",
  "ask_before_receiving": true, "auto_accept_trusted": false, "auto_accept_text": false,
  "open_folder_after_receive": false, "auto_accept_max_bytes": 1073741824,
  "auto_accept_budget_bytes": 5368709120, "history_retention": "30d", "history_text_excerpt": false,
  "guest_resume_window_secs": 900, "receive_dirs_resolved": true
})";

TEST(SettingsTest, ReadingTable) {
  const Settings s = decoded<Settings>(kSettings);
  EXPECT_EQ(s.deviceName, "desk");
  EXPECT_EQ(s.lanBrowse, std::nullopt);
  EXPECT_EQ(s.sendLimitBps, std::nullopt);
  EXPECT_EQ(s.receiveLimitBps, 1048576);
  // 5368709120 is 5 * 1024^3 and exceeds the 32-bit limit of 4294967296, so this check would fail
  // if the budget passed through a 32-bit integer.
  EXPECT_EQ(s.autoAcceptBudgetBytes, 5368709120);
  EXPECT_EQ(s.portMappingEnabled, false);
  EXPECT_EQ(s.historyRetention, "30d");

  // Large numbers are judged by whether they fit: 9.5e15 is accepted despite its exponent form,
  // 1e19 is refused and lies above the signed 64-bit maximum of about 9.22e18. Text is not
  // converted, so "false" is no boolean and "1 GiB" no size. "history_text_excerpt" decodes with
  // any of the types tried, so its content does not matter to Settings.
  expectVariations<Settings>(kSettings,
                             {
                                 {"/device_name", kRemoved, false},
                                 {"/listen_port", nullptr, false},
                                 {"/lan_visible", "false", false},
                                 {"/collision_rule", "keep_both", true},  // a value the application does not know
                                 {"/collision_rule", kRemoved, false},
                                 {"/approval_window_secs", 60.25, false},
                                 {"/port_mapping_enabled", kRemoved, true},  // an older daemon
                                 {"/ask_before_receiving", kRemoved, true},
                                 {"/auto_accept_max_bytes", 9.5e15, true},
                                 {"/auto_accept_max_bytes", 1e19, false},
                                 {"/auto_accept_max_bytes", "1 GiB", false},
                                 {"/download_dir", 5, false},
                                 {"/history_text_excerpt", "whatever", true},
                             });
}

TEST(SettingsTest, EqualityAndPairingService) {
  const Settings s = decoded<Settings>(kSettings);
  Settings other = s;
  EXPECT_EQ(s, other);
  // The decoded value is unset because the document holds null; setting it to false must make the
  // copies unequal, as "not chosen" and "off" are different settings.
  other.lanBrowse = false;
  EXPECT_NE(s, other);

  Settings p = s;
  p.pairingServiceEnabled = false;
  EXPECT_FALSE(p.hasPairingService());
  p.pairingServiceUrl = "";
  EXPECT_FALSE(p.hasPairingService());
  p.pairingServiceUrl = "wss://pair.example.org/v1";
  // The enabled flag has been false since the start of this block, yet the answer is now true:
  // hasPairingService() follows the URL, not the flag. A caller that needs to know whether the
  // service is switched on has to read pairingServiceEnabled as well.
  EXPECT_TRUE(p.hasPairingService());
}

// Keys are written in alphabetical order whatever the order of assignment, so the expected texts
// can be compared as whole strings.
std::string params(const SettingsChange& change) { return JSONValue(change.parameters()).write().value(); }

TEST(SettingsTest, ChangeParameters) {
  // A change in which nothing was set writes no keys at all, not a list of nulls.
  EXPECT_EQ(SettingsChange{}.parameters(), JSONValue::Object{});

  SettingsChange c;
  // A Clearable member has three states: untouched leaves the key out, cleared writes null, and a
  // value writes that value. Assigning a value afterwards replaces the cleared state, as the next
  // check shows.
  c.downloadDir = Clearable<std::string>::cleared();
  EXPECT_EQ(params(c), R"({"download_dir":null})");
  c.downloadDir = "/srv/in";
  EXPECT_EQ(params(c), R"({"download_dir":"/srv/in"})");

  // The whole object is replaced, so the download directory set above is gone and only
  // "lan_browse" is written.
  c = SettingsChange{.lanBrowse = Clearable<bool>::cleared()};
  EXPECT_EQ(params(c), R"({"lan_browse":null})");
  // False is a value like any other here and must not be mistaken for cleared or untouched.
  c.lanBrowse = false;
  EXPECT_EQ(params(c), R"({"lan_browse":false})");

  c = SettingsChange{.listenPort = 0};  // a value, not "leave unchanged"
  EXPECT_EQ(params(c), R"({"listen_port":0})");

  c = SettingsChange{};
  c.historyRetention = "off";
  EXPECT_EQ(params(c), R"({"history_retention":"off"})");
  // The confirmation is an ordinary key sent next to the retention; the first text shows that it
  // is left out until it is set.
  c.historyClearConfirmed = true;
  EXPECT_EQ(params(c), R"({"history_clear_confirmed":true,"history_retention":"off"})");

  c = SettingsChange{};
  c.sendLimitBps = std::int64_t{8'999'999'999'999'999};
  // Size decides how the writer spells a number: 8999999999999999 stays an integer,
  // 9000000000000000 gets a trailing ".0". Both lie below 2^53 (9007199254740992), so a double
  // still holds them exactly.
  c.receiveLimitBps = std::int64_t{9'000'000'000'000'000};
  c.autoAcceptBudgetBytes = Clearable<std::int64_t>::cleared();
  c.deviceName = "  spaced ";  // passed unchanged: the daemon validates
  EXPECT_EQ(params(c), R"({"auto_accept_budget_bytes":null,"device_name":"  spaced ",)"
                       R"("receive_limit_bps":9000000000000000.0,"send_limit_bps":8999999999999999})");
}

TEST(SettingsTest, EveryMemberReachesItsKey) {
  // Sets the members one by one and expects the complete object. The integer members get different
  // values, 1 to 7, so two swapped keys would show: the port is 1, the send limit 3, the receive
  // limit 4. A new member needs an assignment here and its key at the alphabetical place in the
  // expected text.
  SettingsChange c;
  c.deviceName = "n";
  c.lanVisible = true;
  c.listenPort = 1;
  c.approvalWindowSecs = 2;
  c.downloadDir = "d";
  c.queueRetention = "7d";
  c.checkInterval = "1h";
  c.pairingServiceEnabled = true;
  c.pairingServiceUrl = "u";
  c.internetReachable = true;
  c.lanBrowse = true;
  c.collisionRule = "skip";
  c.preserveMtime = false;
  c.sendLimitBps = 3;
  c.receiveLimitBps = 4;
  c.maxParallelTransfers = 5;
  c.keepPartialOnCancel = true;
  c.portMappingEnabled = true;
  c.historyRetention = "90d";
  c.historyClearConfirmed = true;
  c.askBeforeReceiving = false;
  c.autoAcceptTrusted = true;
  c.autoAcceptText = true;
  c.openFolderAfterReceive = true;
  c.autoAcceptMaxBytes = 6;
  c.autoAcceptBudgetBytes = 7;
  EXPECT_EQ(params(c),
            R"({"approval_window_secs":2,"ask_before_receiving":false,"auto_accept_budget_bytes":7,)"
            R"("auto_accept_max_bytes":6,"auto_accept_text":true,"auto_accept_trusted":true,"check_interval":"1h",)"
            R"("collision_rule":"skip","device_name":"n","download_dir":"d","history_clear_confirmed":true,)"
            R"("history_retention":"90d","internet_reachable":true,"keep_partial_on_cancel":true,"lan_browse":true,)"
            R"("lan_visible":true,"listen_port":1,"max_parallel_transfers":5,"open_folder_after_receive":true,)"
            R"("pairing_service_enabled":true,"pairing_service_url":"u","port_mapping_enabled":true,)"
            R"("preserve_mtime":false,"queue_retention":"7d","receive_limit_bps":4,"send_limit_bps":3})");
}

TEST(SettingsTest, ChangeEqualityKeepsTheThreeLevelsApart) {
  SettingsChange unchanged, cleared, set;
  cleared.sendLimitBps = Clearable<std::int64_t>::cleared();
  // Zero is the value most easily confused with "no limit" or "not set", so it stands for the set
  // state. The three pairs are compared separately because inequality is not transitive.
  set.sendLimitBps = 0;
  EXPECT_NE(unchanged, cleared);
  EXPECT_NE(cleared, set);
  EXPECT_NE(unchanged, set);
  SettingsChange confirmed;
  confirmed.historyClearConfirmed = true;
  // The confirmation takes part in equality, so a change holding nothing but that flag is not
  // equal to an empty one.
  EXPECT_NE(unchanged, confirmed);
  EXPECT_EQ(cleared, SettingsChange(cleared));
}

}  // namespace
}  // namespace marn::kit::protocol
