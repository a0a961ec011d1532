#pragma once
// The daemon as a child process: spawned with three pipes and nothing else inherited, its
// exit read and its kill sent through a pidfd, so a reused pid is never hit.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/base/expected.h"

namespace marn::kit {

// An owned file descriptor.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

struct ChildProcess {
  pid_t pid = -1;
  UniqueFd pidfd;
  // Our ends: the daemon's standard input, output and error. Close-on-exec, so no later
  // child inherits them.
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
};

// Starts the program with these arguments after its name, in this process's environment
// and working folder. The child gets the three pipes as 0, 1 and 2, every other descriptor
// closed, default signal handling and no blocked signals. The failure is the system's text.
Expected<ChildProcess, std::string> spawnChild(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments);

// The exit of a child whose pidfd is readable: its exit code, or the number of the signal
// that ended it. Nothing when it has not ended.
std::optional<int> collectExit(int pidfd);

// SIGKILL through the pidfd; false when the process is gone already.
bool killChild(int pidfd);

}  // namespace marn::kit
