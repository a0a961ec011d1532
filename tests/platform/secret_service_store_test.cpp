/*
 * Tests the store that keeps the key in the desktop's secret service. The outer tests build an
 * environment inside a sandbox and start this same program again through run_self, choosing one
 * SecretServiceLive test. That test does the real work and reports back through its exit status
 * and output. The live tests are disabled by name and also check a variable that private_env sets,
 * so a normal run does not reach the user's keyring.
 */
#include "daemon/platform/secret_service_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::keystore {
namespace {

namespace fs = std::filesystem;

// The real keyring is tested in a child of this program that runs on a private session
// bus with its own gnome-keyring-daemon, so the user's keyring is never touched.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The command is built from the outside in: env with its NAME=value pairs, then the private bus if
// wanted, then this program. The variables are thus set before the bus starts, and everything
// below inherits them.
test::CommandResult run_self(const std::vector<std::string>& env, const std::string& filter, bool private_bus) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  if (private_bus) argv.insert(argv.end(), {"dbus-run-session", "--"});
  argv.insert(argv.end(),
              {self_path(), "--gtest_also_run_disabled_tests", "--gtest_filter=SecretServiceLive.DISABLED_" + filter});
  return test::run_command(argv);
}

// Points the home, data, config and runtime folders into the sandbox, so the child's keyring files
// land there. The runtime folder must exist beforehand and be open to its owner only.
std::vector<std::string> private_env(const test::Sandbox& box) {
  fs::create_directories(box / "run");
  ::chmod((box / "run").c_str(), 0700);
  // GLib is not built for ThreadSanitizer and its threads only give false reports there; the
  // child uses the store from one thread.
  return {"TSAN_OPTIONS=report_bugs=0",
          "HOME=" + box.path().string(),
          "XDG_DATA_HOME=" + (box / "data").string(),
          "XDG_CONFIG_HOME=" + (box / "config").string(),
          "XDG_RUNTIME_DIR=" + (box / "run").string(),
          "MARN_KEYRING_TEST=1"};
}

TEST(SecretServiceStore, WorksAgainstAPrivateGnomeKeyring) {
  for (auto tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
    if (!test::have_program(tool)) GTEST_SKIP() << tool << " is missing";
  test::Sandbox box;
  auto r = run_self(private_env(box), "RoundTrip", true);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // Exit status 0 is not enough: the test framework also exits with 0 when the filter matches
  // nothing or the test skips itself. Only this line shows that the test ran and passed.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(SecretServiceStore, UnreachableServiceIsUnavailable) {
  test::Sandbox box;
  auto env = private_env(box);
  // Nothing creates a socket at this path, so connecting to the bus fails.
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (box / "no-bus").string());
  auto r = run_self(env, "Unreachable", false);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// --- run only in the child ---

bool in_child() { return std::getenv("MARN_KEYRING_TEST") != nullptr; }

std::vector<std::uint8_t> bytes_of(const SecretBytes& s) { return {s.span().begin(), s.span().end()}; }

TEST(SecretServiceLive, DISABLED_RoundTrip) {
  // Without this check, running all disabled tests by hand would store and remove items in the
  // user's own keyring.
  if (!in_child()) GTEST_SKIP();
  // The daemon reads the password from its standard input, which unlocks the keyring without a
  // prompt that nobody could answer here.
  auto daemon = test::run_command({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "test-password");
  ASSERT_EQ(daemon.exit_status, 0) << daemon.err;

  SecretServiceStore store;
  EXPECT_EQ(store.backend(), "secret_service");
  // The service is reachable but holds no item yet, which is success without a key.
  auto empty = store.load();
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_FALSE(*empty);

  // Bytes that are not text, including a NUL, come back exactly.
  std::vector<std::uint8_t> key = {0x30, 0x51, 0x00, 0x01, 0xff, 0x80, 0x0a};
  auto stored = store.store(key);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(bytes_of(**loaded), key);

  // Looks the item up with another program, which pins the two attributes it is filed under.
  // Changing either would make keys already stored impossible to find.
  auto lookup = test::run_command({"secret-tool", "lookup", "service", "Ondrix Marn", "account", "device-key"});
  EXPECT_EQ(lookup.exit_status, 0) << lookup.err;
  EXPECT_EQ(lookup.out, std::string(key.begin(), key.end()));

  // Storing again replaces the item: one item, the new bytes.
  std::vector<std::uint8_t> other(83, 0x42);
  ASSERT_TRUE(store.store(other).ok());
  EXPECT_EQ(bytes_of(*store.load().value()), other);
  auto search =
      test::run_command({"secret-tool", "search", "--all", "service", "Ondrix Marn", "account", "device-key"});
  // Each item found prints one label line, so counting them counts the items. The secret is 83
  // times the letter B and cannot add a match.
  std::size_t items = 0;
  for (std::size_t at = search.out.find("label = "); at != std::string::npos; at = search.out.find("label = ", at + 1))
    ++items;
  EXPECT_EQ(items, 1u) << search.out << search.err;

  // Another service name is another item.
  SecretServiceStore elsewhere("Ondrix Marn test");
  EXPECT_FALSE(elsewhere.load().value());

  EXPECT_TRUE(store.remove().ok());
  // The second removal finds nothing and still succeeds.
  EXPECT_TRUE(store.remove().ok());
  EXPECT_FALSE(store.load().value());
}

TEST(SecretServiceLive, DISABLED_Unreachable) {
  if (!in_child()) GTEST_SKIP();
  SecretServiceStore store;
  auto loaded = store.load();
  ASSERT_FALSE(loaded.ok());
  // The kind matters here: a service that cannot be reached is unavailable, not failed, for
  // loading and storing alike. The message only has to be non-empty.
  EXPECT_EQ(loaded.error().kind, KeyStoreErrorKind::unavailable) << loaded.error().message;
  EXPECT_FALSE(loaded.error().message.empty());
  auto stored = store.store(std::vector<std::uint8_t>{1});
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().kind, KeyStoreErrorKind::unavailable) << stored.error().message;
}

}  // namespace
}  // namespace marn::keystore
