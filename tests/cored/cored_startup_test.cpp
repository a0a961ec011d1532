// Starting and stopping a real marn-cored: the data folder, its lock, the identity and the
// ways the process ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/core/identity/identity.h"
#include "tests/support/daemon_process.h"
#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Startup, ReadyLineThenEndOfInputStopsWithZero) {
  Sandbox box;
  const auto dir = box / "nested" / "data";
  {
    DaemonProcess daemon(DaemonProcess::file_store_args(dir));
    Json ready = daemon.wait_ready();
    EXPECT_EQ(ready["core_version"], "0.1.0");
    EXPECT_EQ(ready["protocol"], 1);
    EXPECT_EQ(ready["identity_created"], true);
    EXPECT_EQ(ready["identity_reset"], false);
    EXPECT_EQ(ready["status"]["key_store"], "file");
    EXPECT_EQ(ready["status"]["os"], "linux");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir / "device-key"));
    EXPECT_TRUE(std::filesystem::exists(dir / "core.lock"));
    daemon.close_stdin();
    EXPECT_EQ(daemon.wait_exit(5s), 0);
  }
  DaemonProcess again(DaemonProcess::file_store_args(dir));
  EXPECT_EQ(again.wait_ready()["identity_created"], false);
  again.close_stdin();
  EXPECT_EQ(again.wait_exit(5s), 0);
}

// The writer's 2 s are a bound for an output that cannot be flushed; an idle daemon whose
// output is read goes as soon as its last lines are out.
TEST(Startup, AnIdleDaemonExitsOnceItsOutputIsWritten) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  daemon.wait_ready();
  daemon.close_stdin();
  EXPECT_EQ(daemon.wait_exit(1800ms), 0);
}

// Start-up tidies the journals of incoming transfers once it is ready: what is older than 30
// days goes with its staged data, and a completed journal that still lists what it saved
// shrinks to a marker.
TEST(Startup, OldJournalsGoAndCompletedOnesShrink) {
  namespace fs = std::filesystem;
  Sandbox box;
  const std::string device = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";
  const fs::path folder = box / "downloads";
  auto journal = [&](char id, std::string_view rest, int format = 1) {
    const std::string transfer(32, id);
    const std::string header = "{\"format\":" + std::to_string(format) + ",\"transfer_id\":\"" + transfer +
                               "\",\"device_id\":\"" + device + "\",\"destination\":\"" + folder.string() +
                               "\",\"offer_hash\":\"" + std::string(64, '0') + "\",\"created_at\":1}\n";
    return box.write("data/incoming/" + transfer + ".journal", header + std::string(rest));
  };
  const auto month_old = [](const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  };
  month_old(journal('a', "{\"k\":\"start\",\"i\":0,\"name\":\"x.bin\"}\n"));
  const fs::path abandoned = box.write("downloads/.ondrix-marn-partial/" + std::string(32, 'a') + "/x.bin", "part");
  month_old(journal('c', "", 2));
  const fs::path completed = journal('b', "{\"k\":\"complete\",\"saved_as\":[\"x.bin\"]}\n");
  const fs::path young = journal('d', "{\"k\":\"start\",\"i\":0,\"name\":\"y.bin\"}\n");
  const std::string young_text = Sandbox::read(young);

  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  daemon.wait_ready();
  const std::vector<std::string> kept = {std::string(32, 'b') + ".journal", std::string(32, 'd') + ".journal"};
  std::vector<std::string> left;
  const auto tidied = [&] {
    if (fs::exists(abandoned.parent_path()) || Sandbox::read(completed).find("x.bin") != std::string::npos) return false;
    left.clear();
    for (const auto& entry : fs::directory_iterator(box / "data/incoming")) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    return left == kept;
  };
  // The tidying runs on the daemon's blocking pool after "ready".
  for (int i = 0; i < 250 && !tidied(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(left, kept);
  EXPECT_FALSE(fs::exists(abandoned.parent_path()));
  const std::string marker = Sandbox::read(completed);
  EXPECT_NE(marker.find("\"destination\":\"\""), std::string::npos) << marker;
  EXPECT_EQ(marker.find("x.bin"), std::string::npos) << marker;
  EXPECT_EQ(Sandbox::read(young), young_text);
}

TEST(Startup, BindReportsTheBoundAddressOnly) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data", {"--bind", "127.0.0.1:0"}));
  Json status = daemon.wait_ready()["status"];
  ASSERT_EQ(status["listen_addresses"].size(), 1u);
  const std::string address = status["listen_addresses"][0];
  EXPECT_EQ(address, "127.0.0.1:" + std::to_string(status["listen_port"].get<int>()));
  EXPECT_NE(status["listen_port"], 0);
}

TEST(Startup, AnAddressInUseIsFatal) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data", {"--bind", taken}));
  auto fatal = daemon.read_json();
  ASSERT_TRUE(fatal);
  EXPECT_EQ((*fatal)["t"], "fatal");
  EXPECT_EQ((*fatal)["error"]["code"], "io");
  EXPECT_TRUE((*fatal)["error"]["message"].get<std::string>().starts_with("cannot listen on " + taken + ": "));
  EXPECT_EQ(daemon.wait_exit(), 2);
  ::close(fd);
}

TEST(Startup, ASecondDaemonOnTheFolderIsRefusedAndTheFirstGoesOn) {
  Sandbox box;
  DaemonProcess first(DaemonProcess::file_store_args(box / "data"));
  first.wait_ready();
  DaemonProcess second(DaemonProcess::file_store_args(box / "data"));
  EXPECT_EQ(
      second.read_line(),
      R"({"error":{"code":"already_running","message":"another Ondrix Marn core is already running on this data folder"},"t":"fatal"})");
  EXPECT_EQ(second.wait_exit(), 2);
  EXPECT_EQ(first.request("get_status")["ok"], true);
}

TEST(Startup, ALockHeldByAnotherProgramIsRefused) {
  if (!have_program("flock")) GTEST_SKIP() << "flock is not installed";
  Sandbox box;
  std::filesystem::create_directories(box / "data");
  // flock(1) holds the lock while its child sleeps; it is killed at the end.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // A group of its own, so the kill below reaches the sleep too: a sleep left behind keeps
    // the test's output open and the runner waiting.
    ::setpgid(0, 0);
    const std::string lock = (box / "data" / "core.lock").string();
    ::execlp("flock", "flock", lock.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(holder, holder);  // either side may run first
  for (int i = 0; i < 100 && !std::filesystem::exists(box / "data" / "core.lock"); ++i)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  auto fatal = daemon.read_json();
  ASSERT_TRUE(fatal);
  EXPECT_EQ((*fatal)["error"]["code"], "already_running");
  EXPECT_EQ(daemon.wait_exit(), 2);
  ::kill(-holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

TEST(Startup, AKeyStoreThatKeepsUsWaitingIsAnnouncedOnce) {
  Sandbox box;
  const auto fifo = box / "key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data", {"--key-file", fifo.string()}));
  EXPECT_EQ(daemon.read_line(5s), R"({"data":{"key_store":"file"},"event":"key_store_waiting","t":"evt"})");
  std::this_thread::sleep_for(1500ms);
  {
    auto identity = identity::Identity::generate();
    ASSERT_TRUE(identity);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, identity->pkcs8().data(), identity->pkcs8().size()),
              static_cast<ssize_t>(identity->pkcs8().size()));
    ::close(fd);
  }
  auto next = daemon.read_json(5s);
  ASSERT_TRUE(next) << daemon.stderr_text();
  EXPECT_EQ((*next)["t"], "ready");
}

TEST(Startup, SignalsStopWithZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    Sandbox box;
    DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
    daemon.wait_ready();
    // Signals are watched from the request loop's first wait on: one answer shows it waits.
    daemon.request("get_status");
    // A request in flight when the signal comes still gets a whole line or none.
    daemon.write_line(R"({"t":"req","id":1,"method":"get_status"})");
    daemon.signal(sig);
    EXPECT_EQ(daemon.wait_exit(5s), 0);
    for (std::string rest = daemon.rest_of_stdout(); !rest.empty();) {
      const auto nl = rest.find('\n');
      ASSERT_NE(nl, std::string::npos) << "a cut line: " << rest;
      EXPECT_FALSE(Json::parse(rest.substr(0, nl), nullptr, false).is_discarded());
      rest.erase(0, nl + 1);
    }
  }
}

// A FIFO in place of a file that start-up reads once blocked it for ever, and a link to
// /dev/zero ended it with an uncaught allocation failure.
TEST(Startup, ADataFileThatIsNoRegularFileIsFatalOrSetAside) {
  struct Case {
    std::string file;
    std::string fatal;  // empty: "ready", the file set aside as damaged
  };
  const Case cases[] = {
      {"settings.json", "reading settings.json: not a regular file"},
      {"devices.json", "reading devices.json: not a regular file"},
      {"identity.json", "reading identity.json: not a regular file"},
      {"pair-secrets.json", "reading pair-secrets.json: not a regular file"},
      {"device-key", "not a regular file"},
      {"history.json", ""},
      {"queue/0123456789abcdef0123456789abcdef.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Sandbox box;
    const auto dir = box / "data";
    std::filesystem::create_directories((dir / c.file).parent_path());
    ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0);
    DaemonProcess daemon(DaemonProcess::file_store_args(dir));
    auto first = daemon.read_json();
    ASSERT_TRUE(first);
    if (c.fatal.empty()) {
      EXPECT_EQ((*first)["t"], "ready");
      EXPECT_TRUE(std::filesystem::exists(dir / (c.file + ".damaged")));
      continue;
    }
    EXPECT_EQ((*first)["t"], "fatal");
    EXPECT_TRUE((*first)["error"]["message"].get<std::string>().ends_with(c.fatal)) << *first;
    EXPECT_EQ(daemon.wait_exit(5s), 2);
  }

  Sandbox box;
  std::filesystem::create_directories(box / "data");
  std::filesystem::create_symlink("/dev/zero", box / "data" / "settings.json");
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  auto fatal = daemon.read_json();
  ASSERT_TRUE(fatal);
  EXPECT_EQ((*fatal)["error"]["message"], "reading settings.json: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(daemon.wait_exit(5s), 2);
}

TEST(Startup, AClosedOutputDoesNotEndTheDaemon) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  daemon.wait_ready();
  daemon.close_stdout();
  for (int i = 0; i < 3; ++i) daemon.write_line(R"({"t":"req","id":1,"method":"get_status"})");
  EXPECT_FALSE(daemon.wait_exit(500ms));
  daemon.close_stdin();
  EXPECT_EQ(daemon.wait_exit(5s), 0);
}

}  // namespace
}  // namespace marn::test
