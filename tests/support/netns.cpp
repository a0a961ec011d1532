/*
 * Starts programs inside named network namespaces and stops them again, runs the ip tool with its
 * failures turned into test failures, and polls conditions up to a deadline.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/run_command.h"

namespace marn::test {

using namespace std::chrono_literals;

Background::Background(const std::string& netns, const std::vector<std::pair<std::string, std::string>>& env,
                       std::vector<std::string> argv, const std::filesystem::path& log) {
  // The pointers lead into argv's own strings, which this constructor holds by value, and execvp
  // needs the closing null.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string ns = "/run/netns/" + netns;
  pid_ = ::fork();
  if (pid_ == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    // Only the child changes namespace; the test process stays in its own. Status 126 means the
    // namespace could not be entered, 127 that the program could not be run.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

Background::~Background() {
  // A failed fork leaves -1, and kill with -1 would signal every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 250 polls of 20 ms give the process about 5 s to end before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // Asked once more, so a condition met during the last sleep still counts.
  return condition();
}

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandResult result = run_command(argv);
  EXPECT_EQ(result.exit_status, 0) << argv[1] << " " << argv[2] << ": " << result.err;
  return result.exit_status == 0;
}

}  // namespace marn::test
