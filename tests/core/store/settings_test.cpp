/*
 * Pins down how the settings are stored and which values the rules around them accept. The file
 * tests save to and load from a sandbox folder, comparing exact bytes, file mode and error texts,
 * so a change in member order, spacing or wording fails them. The rule tests call the name and
 * address functions directly with tables of input and expected result. Tests that rely on the
 * default device name set it or the environment first, since it otherwise depends on the machine.
 */
#include "daemon/core/store/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon/core/store/settings_json.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_env.h"

namespace marn::store {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte: two spaces of indent, members in this order, null for an unset option
// and no newline at the end.
constexpr std::string_view kDefaultFile = R"({
  "format": 1,
  "device_name": "studio",
  "listen_port": 47470,
  "lan_visible": false,
  "lan_browse": null,
  "download_dir": null,
  "download_dir_is_default": false,
  "collision_rule": "rename",
  "approval_window_secs": 60,
  "pairing_service_enabled": false,
  "pairing_service_url": null,
  "reflector_address": null,
  "internet_reachable": false,
  "preserve_mtime": true,
  "send_limit_bps": null,
  "receive_limit_bps": null,
  "max_parallel_transfers": 4,
  "keep_partial_on_cancel": false,
  "port_mapping_enabled": false,
  "check_interval": "10m",
  "queue_retention": "until_delivered",
  "ask_before_receiving": true,
  "auto_accept_trusted": false,
  "auto_accept_text": false,
  "open_folder_after_receive": false,
  "auto_accept_max_bytes": 1073741824,
  "auto_accept_budget_bytes": 5368709120,
  "history_retention": "30d",
  "history_text_excerpt": false,
  "guest_resume_window_secs": 900,
  "receive_dirs_resolved": false
})";

using test::ScopedEnv;

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits too, so comparing with 0600 also shows that
  // none of them is set.
  return st.st_mode & 07777;
}

// Fixes the one default that is taken from the machine, so the results are the same everywhere.
Settings studio_defaults() {
  Settings s = Settings::defaults();
  s.device_name = "studio";
  return s;
}

TEST(SettingsFile, DefaultsAreWrittenByteExactAtMode0600) {
  test::Sandbox box;
  ASSERT_TRUE(studio_defaults().save(box.path()).ok());
  EXPECT_EQ(test::Sandbox::read(box / "settings.json"), kDefaultFile);
  EXPECT_EQ(mode_of(box / "settings.json"), 0600u);
  auto back = Settings::load(box.path());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, studio_defaults());
}

TEST(SettingsFile, EveryMemberRoundTripsAndTextIsEscapedOnlyWhereJsonMust) {
  test::Sandbox box;
  Settings s = studio_defaults();
  // A format other than 1 is kept and written back; loading does not reject it.
  s.format = 2;
  // Only the quote, the backslash and the control character 0x01 need escaping. The accented
  // letter and 0x7f are written as their own bytes, as the search in the text below expects.
  s.device_name = "Caf\u00e9 \"x\" \\ \x7f\x01";
  s.listen_port = 65535;
  s.lan_visible = true;
  s.lan_browse = false;
  s.download_dir = "/home/a/Empfang";
  s.download_dir_is_default = true;
  s.collision_rule = CollisionRule::overwrite;
  s.pairing_service_url = "wss://pair.example";
  s.reflector_address = "host:80";
  s.send_limit_bps = 8192;
  // The largest 64-bit value has no exact form as a double, so it survives only if numbers are
  // read and written as integers.
  s.receive_limit_bps = UINT64_MAX;
  s.check_interval = CheckInterval::hours_24;
  s.queue_retention = QueueRetention::days_7;
  // Null must stay apart from a missing member: null loads as no value, whereas a missing one
  // would load as the default of 1073741824.
  s.auto_accept_max_bytes.reset();
  s.history_retention = HistoryRetention::forever;
  s.receive_dirs_resolved = true;
  ASSERT_TRUE(s.save(box.path()).ok());
  auto text = test::Sandbox::read(box / "settings.json");
  EXPECT_NE(text.find("  \"device_name\": \"Caf\u00e9 \\\"x\\\" \\\\ \x7f\\u0001\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"format\": 2,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"check_interval\": \"24h\",\n"), std::string::npos);
  EXPECT_NE(text.find("  \"auto_accept_max_bytes\": null,\n"), std::string::npos);
  auto back = Settings::load(box.path());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(SettingsFile, MissingAndEmptyObjectGiveDefaults) {
  test::Sandbox box;
  // The default name is cut at the first dot, so "studio.local" gives the "studio" that
  // studio_defaults() sets.
  ScopedEnv computer("COMPUTERNAME", "studio.local");
  auto none = Settings::load(box.path());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, studio_defaults());
  EXPECT_FALSE(fs::exists(box / "settings.json"));  // loading writes nothing

  box.write("settings.json", "{}");
  auto empty = Settings::load(box.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, studio_defaults());
  ASSERT_TRUE(empty->save(box.path()).ok());
  EXPECT_EQ(test::Sandbox::read(box / "settings.json"), kDefaultFile);
}

// Loading checks types but does not clamp or repair: 100 parallel transfers, a window of 0, an
// empty name and a relative folder come through unchanged. The unknown member is accepted on
// loading and is gone after the next save.
TEST(SettingsFile, ValuesAreTakenAsTheyStandAndUnknownMembersDropped) {
  test::Sandbox box;
  box.write("settings.json", R"({"max_parallel_transfers": 100, "approval_window_secs": 0,
    "lan_browse": null, "check_interval": "10m", "device_name": "",
    "future_member": {"a": [1, 2]}, "download_dir": "relative"})");
  auto s = Settings::load(box.path());
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->max_parallel_transfers, 100u);
  EXPECT_EQ(s->approval_window_secs, 0u);
  EXPECT_FALSE(s->lan_browse);
  EXPECT_EQ(s->device_name, "");
  EXPECT_EQ(s->download_dir, fs::path("relative"));
  ASSERT_TRUE(s->save(box.path()).ok());
  EXPECT_EQ(test::Sandbox::read(box / "settings.json").find("future_member"), std::string::npos);
}

TEST(SettingsFile, UnreadableContentFailsTheLoadAndStaysUntouched) {
  struct Case {
    std::string text;
    // May be just the beginning of the description, as for `10M`, or empty where only the fixed
    // opening of the message matters.
    std::string reason;  // the reader's description, before its position
  } cases[] = {
      {R"({"listen_port": 70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"listen_port": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"listen_port": 1.5})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"listen_port": "47470"})", "invalid type: string \"47470\", expected u16"},
      {R"({"lan_visible": null})", "invalid type: null, expected a boolean"},
      {R"({"check_interval": "5m"})", "unknown variant `5m`, expected one of `10m`, `1h`, `12h`, `24h`"},
      {R"({"check_interval": "10M"})", "unknown variant `10M`"},
      {R"({"max_parallel_transfers": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"format": 1, "format": 1})", "duplicate field `format`"},
      {R"({"future": 1, "future": 2})", "duplicate field `future`"},  // unknown names too
      {R"({} x)", "trailing characters"},
      {"", ""},
      {R"([1, "studio"])", "invalid type: sequence, expected struct Settings"},
      // Longer than a change of the settings keeps them: 65 characters, a service address of 513.
      {R"({"device_name": ")" + std::string(65, 'n') + "\"}", "invalid length: more than 64 characters"},
      {R"({"pairing_service_url": "wss://)" + std::string(507, 'h') + "\"}", "invalid length: more than 512 bytes"},
  };
  for (const auto& c : cases) {
    test::Sandbox box;
    box.write("settings.json", c.text);
    auto s = Settings::load(box.path());
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().code, ErrorCode::io);
    const std::string prefix = "settings.json is not readable: " + c.reason;
    // Only the beginning is compared, as the position that follows differs from case to case; the
    // next check asks just that a line is given.
    EXPECT_EQ(s.error().message.substr(0, prefix.size()), prefix) << s.error().message;
    EXPECT_NE(s.error().message.find(" at line "), std::string::npos) << s.error().message;
    // A failed load must not replace the file with defaults, or the user's settings would be lost
    // over one bad value.
    EXPECT_EQ(test::Sandbox::read(box / "settings.json"), c.text);
  }
}

TEST(SettingsFile, ReadAndWriteFailures) {
  test::Sandbox box;
  // A folder under the file's name makes the read fail with EISDIR, which is error 21 on Linux.
  fs::create_directory(box / "settings.json");
  auto s = Settings::load(box.path());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "reading settings.json: Is a directory (os error 21)");

  // Saving does not create the data folder, so a missing one fails with ENOENT, error 2.
  auto saved = studio_defaults().save(box / "missing");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code, ErrorCode::io);
  EXPECT_EQ(saved.error().message, "writing settings.json: No such file or directory (os error 2)");
  EXPECT_FALSE(saved.error().path);

  Settings odd = studio_defaults();
  // The byte 0xff is not valid UTF-8 and JSON text cannot carry it. The save fails as internal
  // rather than io, and no file is left behind.
  odd.download_dir = fs::path("/home/\xff");
  test::Sandbox other;
  auto refused = odd.save(other.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::internal);
  EXPECT_FALSE(fs::exists(other / "settings.json"));
}

TEST(SettingsValue, MembersSortedByName) {
  auto value = studio_defaults().serialize();
  ASSERT_EQ(value.size(), 31u);
  // The empty string sorts before each name, so the first comparison passes; the strict order also
  // rules out a name appearing twice.
  std::string previous;
  for (auto it = value.begin(); it != value.end(); ++it) {
    EXPECT_LT(previous, it.key());
    previous = it.key();
  }
  // This form is sorted by name, unlike the file, which starts with `format`.
  auto text = json::write_compact(value).value();
  EXPECT_TRUE(text.starts_with(R"({"approval_window_secs":60,"ask_before_receiving":true,)")) << text;
}

// The order of steps shows in the results: white space is trimmed at the ends, then control
// characters are dropped, then the rest is cut to 64 characters. In "\x01 name" the control
// character shields the space from trimming, so " name" remains. A name with nothing left gives
// none.
TEST(SettingsRules, SanitizeDeviceName) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  build\x07"
       "box  ",
       "buildbox"},
      {"\x01 name", " name"},
      {" \t\x01\x02\x7f \n", std::nullopt},
      {"\x01 \x02", " "},  // the space inside was no end when trimming ran
      {"", std::nullopt},
      {"\u00a0Mac\u200b\u00a0", "Mac\u200b"},
      {"a\u0085b", "ab"},  // U+0085 is a C1 control (and white space at the ends)
      {std::string(70, 'x'), std::string(64, 'x')},
      // Bytes that are no text read as U+FFFD, one for each broken sequence, as everywhere.
      {"Desk\xE2\x82 \xFF", "Desk\uFFFD \uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::sanitize_device_name(c.in), c.out) << c.in;
  // 70 characters of two bytes each: cut to 64 characters, 128 bytes.
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\u00e9";
  // The limit counts characters, not bytes: a cut at 64 bytes would keep only 32 of these letters.
  auto cut = settings::sanitize_device_name(wide);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 128u);
}

TEST(SettingsRules, ServiceUrlAllowed) {
  for (auto url : {"wss://a", "ws://localhost", "ws://localhost:8080/x", "ws://127.0.0.1:9000", "ws://127.255.0.9",
                   "ws://[::1]:9000/x", "ws://[::1]", "wss://a/b"})
    EXPECT_TRUE(settings::service_url_allowed(url)) << url;
  for (auto url :
       {"wss://", "wss:///a", "WSS://a", "ws://LOCALHOST", "ws://::1", "ws://10.0.0.1", "ws://127.1",
        "ws://[::ffff:127.0.0.1]", "https://a", "ws://", "ws:///x", "ws://127.0.0.01", "ws://localhost.example"})
    EXPECT_FALSE(settings::service_url_allowed(url)) << url;
}

// The first source that is set decides, even if nothing usable is left of it: an empty computer
// name gives "Computer" and does not fall through to the next. The value is cut at its first dot
// and then trimmed, so " box .x" becomes " box " and then "box".
TEST(SettingsRules, DefaultDeviceName) {
  using O = std::optional<std::string>;
  struct Case {
    O computer, host_env, host;
    std::string name;
  } cases[] = {
      {"desk.lan", "other", "x", "desk"}, {std::string(80, 'n'), O{}, O{}, std::string(64, 'n')},
      {"...", O{}, O{}, "Computer"},      {"", "set-but-unused", "x", "Computer"},
      {O{}, " box .x", "x", "box"},       {O{}, O{}, "studio.local\n", "studio"},
      {O{}, O{}, O{}, "Computer"},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::default_device_name_from(c.computer, c.host_env, c.host), c.name);

  ScopedEnv computer("COMPUTERNAME", std::nullopt);
  ScopedEnv host("HOSTNAME", "\xff\xfe");  // not UTF-8: skipped, the host name decides
  // The machine's real host name is not known here, so the test can ask only for some name.
  EXPECT_FALSE(settings::default_device_name().empty());
  ScopedEnv computer2("COMPUTERNAME", "desk.lan");
  // COMPUTERNAME comes first, so the unreadable HOSTNAME, still set here, has no effect.
  EXPECT_EQ(Settings::defaults().device_name, "desk");
}

}  // namespace
}  // namespace marn::store
