/*
 * Sends edits through update_settings and compares the places a change can show: the returned
 * settings, the node's own, the file on disk and the emitted events. Two tests walk tables of
 * edits, one accepted and stored in cleaned form, one refused with an exact message. The last two
 * cover a save that fails and the default download folder. Each table row gets a fresh node, so no
 * row sees what another one stored.
 */
#include "daemon/core/ops/settings_change.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/async/io_threads.h"
#include "tests/core/node/node_fixture.h"

namespace marn::test {
namespace {

using async::test::run_here;
using ops::SettingsEdit;

template <typename F>
std::vector<SettingsEdit> edit(F f) {
  // update_settings takes a list of edits; this wraps a single callable as a list of one.
  return {SettingsEdit(f)};
}

TEST(SettingsChange, CleansAndClampsWhatItStores) {
  // `stored` judges the settings after the change, and `what` names the row when a check fails.
  struct Case {
    const char* what;
    SettingsEdit edit;
    std::function<bool(const store::Settings&)> stored;
  };
  // The rows sit outside the limits they pin: 1000 is raised to 8192 while 8193 stays, parallel
  // transfers end up within 1 to 8 and the approval window within 15 to 300. A send limit of 0 is
  // not raised but clears the limit. In the device name the control character and the outer blanks
  // go and the inner space stays; that space also ends the hex escape, which would otherwise take
  // the b of "box" as a digit.
  const std::vector<Case> cases = {
      {"send 0 is no limit", [](store::Settings& s) { s.send_limit_bps = 0; },
       [](const store::Settings& s) { return !s.send_limit_bps; }},
      {"send 1000 is 8192", [](store::Settings& s) { s.send_limit_bps = 1000; },
       [](const store::Settings& s) { return s.send_limit_bps == 8192u; }},
      {"receive 8193 stays", [](store::Settings& s) { s.receive_limit_bps = 8193; },
       [](const store::Settings& s) { return s.receive_limit_bps == 8193u; }},
      {"parallel 0 is 1", [](store::Settings& s) { s.max_parallel_transfers = 0; },
       [](const store::Settings& s) { return s.max_parallel_transfers == 1; }},
      {"parallel 20 is 8", [](store::Settings& s) { s.max_parallel_transfers = 20; },
       [](const store::Settings& s) { return s.max_parallel_transfers == 8; }},
      {"approval 5 is 15", [](store::Settings& s) { s.approval_window_secs = 5; },
       [](const store::Settings& s) { return s.approval_window_secs == 15; }},
      {"approval 1000 is 300", [](store::Settings& s) { s.approval_window_secs = 1000; },
       [](const store::Settings& s) { return s.approval_window_secs == 300; }},
      {"guest 7200 is 3600", [](store::Settings& s) { s.guest_resume_window_secs = 7200; },
       [](const store::Settings& s) { return s.guest_resume_window_secs == 3600; }},
      {"blank service address is none", [](store::Settings& s) { s.pairing_service_url = "  "; },
       [](const store::Settings& s) { return !s.pairing_service_url; }},
      {"device name cleaned", [](store::Settings& s) { s.device_name = " My\x07 box\t"; },
       [](const store::Settings& s) { return s.device_name == "My box"; }},
      {"reflector with a plus port", [](store::Settings& s) { s.reflector_address = " r.example:+80 "; },
       [](const store::Settings& s) { return s.reflector_address == "r.example:+80"; }},
      {"reflector with nothing before the colon", [](store::Settings& s) { s.reflector_address = ":80"; },
       [](const store::Settings& s) { return s.reflector_address == ":80"; }},
      {"port takes effect later", [](store::Settings& s) { s.listen_port = 4000; },
       [](const store::Settings& s) { return s.listen_port == 4000 && s.receive_dirs_resolved; }},
  };
  for (const Case& c : cases) {
    NodeFixture fixture;
    auto changed = run_here(ops::update_settings(fixture.node(), {c.edit}));
    ASSERT_TRUE(changed) << c.what << ": " << changed.error().message;
    EXPECT_TRUE(c.stored(*changed)) << c.what;
    // The node must hold the same settings it returned, and the file read back below must match
    // them as well.
    EXPECT_EQ(fixture.node().settings(), *changed) << c.what;
    auto loaded = store::Settings::load(fixture.data_dir());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, *changed) << c.what;
    auto events = fixture.take_events();
    // Exactly one event per change; the assertion also guards the index on the next line.
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].name(), "status_changed");
  }
}

TEST(SettingsChange, RefusalsChangeNothing) {
  const std::string pairing_message =
      "the pairing service address must start with wss:// (ws:// without encryption is accepted only for this "
      "computer itself: localhost or a loopback address)";
  const std::string reflector_message = "the reflector address must be a host name or address with a port";
  struct Case {
    SettingsEdit edit;
    std::string message;
  };
  // The name row holds only blanks and control characters, so cleaning leaves nothing. The long
  // address has the right scheme but 6 + 507 = 513 characters. Ports 0 and 65536 lie just outside
  // 1 to 65535, and the other reflector rows have no digits after the colon or no colon at all.
  const std::vector<Case> cases = {
      {[](store::Settings& s) { s.device_name = " \x01\x7f "; }, "the device name is empty"},
      {[](store::Settings& s) { s.download_dir = "relative"; }, "the download folder must be an absolute path"},
      {[](store::Settings& s) { s.pairing_service_url = "ws://192.0.2.1/x"; }, pairing_message},
      {[](store::Settings& s) { s.pairing_service_url = "wss://" + std::string(507, 'a'); }, pairing_message},
      {[](store::Settings& s) { s.reflector_address = "host:0"; }, reflector_message},
      {[](store::Settings& s) { s.reflector_address = "host:"; }, reflector_message},
      {[](store::Settings& s) { s.reflector_address = "host:+"; }, reflector_message},
      {[](store::Settings& s) { s.reflector_address = "host"; }, reflector_message},
      {[](store::Settings& s) { s.reflector_address = "host:65536"; }, reflector_message},
  };
  for (const Case& c : cases) {
    NodeFixture fixture;
    // A copy taken before the edit, so the comparison below is with the old values and not with
    // the node's current ones.
    const store::Settings before = fixture.node().settings();
    auto changed = run_here(ops::update_settings(fixture.node(), {c.edit}));
    ASSERT_FALSE(changed) << c.message;
    EXPECT_EQ(changed.error().code, ErrorCode::invalid_request);
    EXPECT_EQ(changed.error().message, c.message);
    EXPECT_EQ(fixture.node().settings(), before);
    // No file shows that the refusal came before any save, and the empty event list that no change
    // was announced.
    EXPECT_FALSE(std::filesystem::exists(fixture.data_dir() / "settings.json"));
    EXPECT_TRUE(fixture.take_events().empty());
  }
}

TEST(SettingsChange, AFailedSaveKeepsTheOldSettings) {
  NodeFixture fixture;
  const store::Settings before = fixture.node().settings();
  // A folder where the file should go: the rename onto it fails.
  std::filesystem::create_directories(fixture.data_dir() / "settings.json" / "x");
  auto changed = run_here(ops::update_settings(fixture.node(), edit([](store::Settings& s) { s.device_name = "New"; })));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, ErrorCode::io);
  // Only the start is compared, because the rest of the message depends on the reason for the
  // failure; it is printed if the check fails.
  EXPECT_TRUE(changed.error().message.starts_with("writing settings.json: ")) << changed.error().message;
  // The edit itself was valid, so this holds only if the node takes over new settings after the
  // save has succeeded.
  EXPECT_EQ(fixture.node().settings(), before);
  EXPECT_TRUE(fixture.take_events().empty());
}

TEST(SettingsChange, TheDefaultFolderStandsInForNone) {
  NodeFixture fixture(std::filesystem::path("/nonexistent-default/Ondrix Marn"));
  auto changed = run_here(ops::update_settings(fixture.node(), edit([](store::Settings& s) { s.download_dir.reset(); })));
  ASSERT_TRUE(changed) << changed.error().message;
  // The default is reported just as it was handed in, and the flag tells it from a folder that was
  // chosen.
  EXPECT_EQ(changed->download_dir, std::filesystem::path("/nonexistent-default/Ondrix Marn"));
  EXPECT_TRUE(changed->download_dir_is_default);
  // Another folder is resolved (and created) and is no longer the default.
  const auto other = fixture.box() / "elsewhere" / ".";
  changed = run_here(ops::update_settings(fixture.node(), edit([&](store::Settings& s) { s.download_dir = other; })));
  ASSERT_TRUE(changed) << changed.error().message;
  // The trailing "." must be resolved away. canonical throws for a path that does not exist, so
  // this also shows that the folder was created.
  EXPECT_EQ(changed->download_dir, std::filesystem::canonical(fixture.box() / "elsewhere"));
  EXPECT_FALSE(changed->download_dir_is_default);
}

}  // namespace
}  // namespace marn::test
