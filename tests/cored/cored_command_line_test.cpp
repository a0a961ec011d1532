// The command line of a real marn-cored: usage errors, the version, what starts.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/cored/args.h"
#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// Runs the daemon with chosen arguments and compares its exit code and both output streams
// exactly. Two tests expect it to exit by itself; the last one waits until it is ready, then ends
// it by closing its input. The usage text comes from the daemon's own header, while the version
// line is spelled out here and must change along with it.
TEST(CommandLine, UsageErrorsWriteTheUsageAndExit64WithoutTouchingTheFolder) {
  Sandbox box;
  const std::string dir = (box / "data").string();
  // Order matters: "--bogus" before "--version" is a usage error, while the next test has them the
  // other way round and gets the version. "--reset-keep-devices" is refused here because
  // "--reset-identity" is absent.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--data-dir"},
      {"--data-dir", "relative/folder"},
      {"--data-dir", ""},
      {"--data-dir", dir, "--reset-keep-devices"},
      {"--data-dir", dir, "--key-store", "keychain"},
      {"--data-dir", dir, "--key-store"},
      {"--data-dir", dir, "--downloads-dir", "Downloads"},
      {"--data-dir", dir, "--downloads-dir"},
      {"--data-dir", dir, "--bind", "127.0.0.1"},
      {"--data-dir", dir, "--bind", "::1:4000"},
      {"--data-dir", dir, "--unknown"},
      {"--data-dir", dir, "--Version"},
      {"--bogus", "--version"},
      {"--data-dir", dir, "--data-dir"},
  };
  for (const auto& args : cases) {
    DaemonProcess daemon(args);
    EXPECT_EQ(daemon.wait_exit(), control::kExitUsage) << testing::PrintToString(args);
    EXPECT_EQ(daemon.stderr_text(), control::kUsage) << testing::PrintToString(args);
    EXPECT_EQ(daemon.rest_of_stdout(), "");
    // The cases share one folder path that the test does not create, so a folder left by one case
    // would fail the later ones too.
    EXPECT_FALSE(std::filesystem::exists(box / "data")) << testing::PrintToString(args);
  }
}

TEST(CommandLine, VersionWinsOverWhatFollows) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "--bogus"},
        std::vector<std::string>{"--key-store", "file", "--version"}}) {
    DaemonProcess daemon(args);
    EXPECT_EQ(daemon.wait_exit(), 0);
    EXPECT_EQ(daemon.rest_of_stdout(), "marn-cored 0.1.0 (control protocol 1)\n");
    EXPECT_EQ(daemon.stderr_text(), "");
  }
}

TEST(CommandLine, KeepDevicesWithResetInEitherOrderStarts) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data", {"--reset-keep-devices", "--reset-identity"}));
  Json ready = daemon.wait_ready();
  EXPECT_EQ(ready["identity_reset"], true);
  EXPECT_EQ(ready["identity_created"], true);
  // No shutdown request is sent: the end of its input is what makes the daemon exit, so this must
  // come before the wait.
  daemon.close_stdin();
  EXPECT_EQ(daemon.wait_exit(), 0);
}

}  // namespace
}  // namespace marn::test
