#include "app/kit/client/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "daemon/base/system_error.h"

extern char** environ;

namespace marn::kit::client {
namespace {

std::string errorText(int error) { return system_error_text(std::error_code(error, std::generic_category())); }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Expected<Pipe, std::string> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errorText(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Owns what posix_spawn needs and frees it on every path.
class SpawnSetup {
public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(int input, int output, int error) {
    int rc = 0;
    if ((rc = ::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO)) != 0) return rc;
    if ((rc = ::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO)) != 0) return rc;
    if ((rc = ::posix_spawn_file_actions_adddup2(&actions_, error, STDERR_FILENO)) != 0) return rc;
    // Descriptors opened without close-on-exec elsewhere in the application must not reach
    // the daemon either.
    if ((rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) != 0) return rc;
    // The application ignores SIGPIPE; the daemon gets the default, and no blocked signals.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    if ((rc = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) != 0) return rc;
    if ((rc = ::posix_spawnattr_setsigmask(&attributes_, &none)) != 0) return rc;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Expected<ChildProcess, std::string> spawnChild(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
  auto input = makePipe();
  if (!input) return std::move(input).error();
  auto output = makePipe();
  if (!output) return std::move(output).error();
  auto error = makePipe();
  if (!error) return std::move(error).error();

  SpawnSetup setup;
  if (int rc = setup.prepare(input->read.get(), output->write.get(), error->write.get()); rc != 0) {
    return errorText(rc);
  }
  std::vector<std::string> argvText{program.string()};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
      rc != 0) {
    return errorText(rc);
  }
  // Nothing else in the application reaps children, so the pid stays ours until we wait.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return errorText(e);
  }
  ChildProcess child;
  child.pid = pid;
  child.pidfd = UniqueFd(pidfd);
  child.input = std::move(input->write);
  child.output = std::move(output->read);
  child.error = std::move(error->read);
  return child;
}

std::optional<int> collectExit(int pidfd) {
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) return std::nullopt;
  if (info.si_pid == 0) return std::nullopt;
  // CLD_EXITED carries the exit code; CLD_KILLED and CLD_DUMPED the signal number.
  return info.si_status;
}

// Called through syscall(): the C library's header for these lacks C linkage for C++.
bool killChild(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0; }

void reapWhenEnded(UniqueFd pidfd) {
  // Detached: a daemon that ignores the end of its input may outlive the application, and
  // the thread holds only the descriptor.
  std::thread([fd = std::move(pidfd)] {
    // An event loop may have made the descriptor non-blocking, and then the wait would not.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(fd.get()), &info, WEXITED) != 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace marn::kit::client
