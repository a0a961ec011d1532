/*
 * Runs a program to its end with its three standard streams on pipes, and looks programs up on
 * PATH. One poll loop feeds the input and drains both outputs together, so neither process can
 * block on a full pipe while the other waits. There is no timeout: the call lasts until the
 * child's outputs are closed and it has exited.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace marn::test {
namespace {

// Marks the descriptor as closed, so a second call does nothing and poll skips it.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// `argv` needs at least the program's name. If the pipes or the start fail, the result comes back
// as it was default-constructed.
CommandResult run_command(const std::vector<std::string>& argv, std::string_view input) {
  CommandResult result;
  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 stay
  // open. Otherwise the child would hold the write end of its own input and never see it end.
  if (::pipe2(in.data(), O_CLOEXEC) || ::pipe2(out.data(), O_CLOEXEC) || ::pipe2(err.data(), O_CLOEXEC)) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here too, or the reads below would never reach end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    return result;
  }

  size_t written = 0;
  // Without input the child sees end of file at once. Otherwise writes must not block, since the
  // child may be waiting for its output to be read.
  if (input.empty())
    close_fd(in[1]);
  else
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  char buf[65536];
  while (out[0] >= 0 || err[0] >= 0) {
    std::array<pollfd, 3> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) close_fd(in[1]);
      if (written == input.size()) close_fd(in[1]);
    }
    for (auto [fd, sink] : {std::pair{&out[0], &result.out}, std::pair{&err[0], &result.err}}) {
      if (*fd < 0) continue;
      pollfd p{*fd, POLLIN, 0};
      // Checks again without waiting, as the first poll may have woken for another descriptor and
      // a read here would block.
      if (::poll(&p, 1, 0) <= 0) continue;
      ssize_t n = ::read(*fd, buf, sizeof buf);
      if (n > 0)
        sink->append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        close_fd(*fd);
    }
  }
  // The child may close its outputs before taking all its input; this ends the input before the
  // wait.
  close_fd(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child killed by a signal has no exit code and gives -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Tries the PATH entries from left to right: "/usr/bin:/bin" checks /usr/bin first. An empty entry
// means the current directory.
bool have_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    if (::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace marn::test
