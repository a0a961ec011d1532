#pragma once
// The daemon as a child process: spawned with three pipes and nothing else inherited, its
// exit read and its kill sent through a pidfd, so a reused pid is never hit.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/expected.h"
#include "daemon/platform/unique_fd.h"

namespace marn::kit::client {

using fsx::UniqueFd;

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

// Collects the child's exit on a thread of its own whenever it ends, so that a child no one
// waits for any more does not stay behind as a zombie.
void reapWhenEnded(UniqueFd pidfd);

}  // namespace marn::kit::client
