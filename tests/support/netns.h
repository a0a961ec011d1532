#pragma once
// Helpers of the suites that build networks of their own in network namespaces (root only):
// a process started inside a namespace, the `ip` tool, and a bounded wait for a condition.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace marn::test {

// A process started in a network namespace, stopped with SIGTERM (then SIGKILL) by its owner.
class Background {
public:
  Background(const std::string& netns, const std::vector<std::pair<std::string, std::string>>& env,
             std::vector<std::string> argv, const std::filesystem::path& log);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

// Polls every 20 ms until `condition` holds or `limit` passed; the last answer.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Runs `ip` with the arguments; a failure is a test failure with the tool's message.
bool ip(const std::vector<std::string>& args);

}  // namespace marn::test
