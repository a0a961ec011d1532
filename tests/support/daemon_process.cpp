/*
 * Runs the daemon as a child process and talks to it in JSON lines over pipes. Output travels from
 * fill into a buffer, then through read_line and read_json to wait_for, which picks out the line a
 * caller wants. Events that come by while something else is awaited are kept in events_, and the
 * event waits look there before they read on. Requests are matched to responses by id. The exit
 * status is stored once the process has been reaped, and the destructor kills a daemon that is
 * still running.
 */
#include "tests/support/daemon_process.h"

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec keeps these descriptors out of other programs the tests start. A stray copy of a
// write end would keep the pipe open and hide the end of the daemon's output. The copies made by
// dup2 in the child do not carry the flag.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as "wait forever". After the deadline it
  // gets 0 and just looks once.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// A benchmark may set MARN_CORED_PROGRAM to measure another build's daemon beside this one.
std::filesystem::path cored_program() {
  // A variable that is set but empty counts as not set.
  if (const char* other = std::getenv("MARN_CORED_PROGRAM"); other && *other) return other;
  return MARN_CORED_PROGRAM;
}

std::vector<std::string> DaemonProcess::file_store_args(const std::filesystem::path& data_dir,
                                                        const std::vector<std::string>& extra) {
  // Loopback and a port of the system's choice, so that daemons of parallel tests never meet;
  // a later "--bind" in `extra` replaces it.
  std::vector<std::string> args{"--data-dir", data_dir.string(), "--key-store", "file", "--downloads-dir",
                                "none",       "--bind",          "127.0.0.1:0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

DaemonProcess::DaemonProcess(const std::vector<std::string>& args, const Place& place) {
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  std::vector<std::string> argv_text{cored_program().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, so that vector must be complete by now and
  // must live until execv. The null pointer ends the list.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string netns = place.netns.empty() ? std::string() : "/run/netns/" + place.netns;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Joins the namespace before execv, so the daemon starts inside it. Exit status 126 means the
    // namespace could not be entered, 127 that the program could not be started.
    if (!netns.empty()) {
      const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    }
    // Runs after the fork, so the test's own environment stays as it is.
    for (const auto& [name, value] : place.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps the opposite ends. Its copies of the child's ends are closed above, since
  // otherwise reading would never reach the end of the output. The two output pipes become
  // non-blocking, while stdin stays blocking so that write can wait for a slow reader.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

DaemonProcess::~DaemonProcess() {
  // With a stored status the process has been reaped and its pid may belong to another, so no
  // signal is sent then.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    (void)wait_exit(5s);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DaemonProcess::write(std::string_view bytes) {
  // The daemon may have gone away: the write then fails, which the test sees elsewhere.
  auto* old = ::signal(SIGPIPE, SIG_IGN);
  // A pipe may take part of the bytes, so the loop goes on with the rest. A signal interrupting
  // the call is no error and leads to another try.
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::signal(SIGPIPE, old);
}

void DaemonProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  // The -1 keeps the destructor from closing a number that may by then belong to another
  // descriptor.
  in_ = -1;
}

void DaemonProcess::close_stdout() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

// Adds at most one chunk to the buffer. False can mean a closed descriptor, the deadline, the end
// of the output or an error, and callers treat them alike.
bool DaemonProcess::fill(int fd, std::string& buffer, Clock::time_point deadline) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
  std::array<char, 65536> chunk;
  ssize_t n = ::read(fd, chunk.data(), chunk.size());
  if (n <= 0) return false;
  buffer.append(chunk.data(), static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> DaemonProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The buffer is searched before the deadline is checked, so a line already received is
    // returned even with a limit of 0. From "a\nb" the call returns "a" and leaves "b" for the
    // next one.
    if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    if (Clock::now() >= deadline || !fill(out_, out_buffer_, deadline)) return std::nullopt;
  }
}

std::optional<Json> DaemonProcess::read_json(std::chrono::milliseconds limit) {
  auto line = read_line(limit);
  if (!line) return std::nullopt;
  // Parsing without exceptions: a bad line gives a discarded value, which becomes a test failure
  // here. The line is used up either way.
  Json value = Json::parse(*line, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << *line;
    return std::nullopt;
  }
  return value;
}

namespace {

std::function<bool(const Json&)> transfer_update(std::string_view transfer_id, std::function<bool(const Json&)> match) {
  // Takes its own copy of the id, as the view may not outlive the returned function.
  return [transfer_id = std::string(transfer_id), match = std::move(match)](const Json& line) {
    if (line.value("event", "") != "transfer_updated") return false;
    const Json& transfer = line["data"]["transfer"];
    return transfer["transfer_id"] == transfer_id && match(transfer);
  };
}

}  // namespace

std::optional<Json> DaemonProcess::wait_transfer(std::string_view transfer_id, std::string_view state,
                                                 std::chrono::milliseconds limit) {
  return wait_seen_or_new(transfer_update(transfer_id, [&](const Json& t) { return t["state"] == state; }), limit);
}

std::optional<Json> DaemonProcess::wait_transfer_bytes(std::string_view transfer_id, std::uint64_t bytes,
                                                       std::chrono::milliseconds limit) {
  // Compares with "at least", because progress comes in steps and may pass the exact number. An
  // update without bytes_done counts as 0.
  return wait_seen_or_new(
      transfer_update(transfer_id, [&](const Json& t) { return t.value("bytes_done", std::uint64_t{0}) >= bytes; }),
      limit);
}

// One deadline covers the whole wait, however many lines pass. Events that do not match are kept
// for later, but other lines, such as a response nobody asked for here, are dropped. A line that
// is not JSON also ends the wait.
std::optional<Json> DaemonProcess::wait_for(const std::function<bool(const Json&)>& match,
                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto value = read_json(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!value) return std::nullopt;
    if (match(*value)) return value;
    if (value->value("t", "") == "evt") events_.push_back(std::move(*value));
  }
  return std::nullopt;
}

Json DaemonProcess::wait_ready(std::chrono::milliseconds limit) {
  // Events may come before the ready line. The first line that is not an event is taken, and the
  // check below reports it if it is something else.
  auto line = wait_for([](const Json& v) { return v.value("t", "") != "evt"; }, limit);
  if (!line) {
    ADD_FAILURE() << "no ready line; stderr: " << stderr_text();
    return Json();
  }
  EXPECT_EQ(line->value("t", ""), "ready") << line->dump();
  return *line;
}

Json DaemonProcess::request(std::string_view method, const Json& params, std::chrono::milliseconds limit) {
  return requests({{std::string(method), params}}, limit).front();
}

std::vector<Json> DaemonProcess::requests(const std::vector<Call>& calls, std::chrono::milliseconds limit) {
  // Ids are handed out in a row: with next_id_ at 5, two calls get 5 and 6. The requests go out in
  // a single write, so the daemon may have several waiting at once.
  const int first = next_id_;
  std::string lines;
  for (const auto& [method, params] : calls) {
    lines += Json{{"t", "req"}, {"id", next_id_++}, {"method", method}, {"params", params}}.dump() + "\n";
  }
  write(lines);
  std::vector<Json> responses;
  for (const Call& call : calls) {
    // The id is worked out from the number of responses so far, so a missing response must still
    // add an empty value below or the later ids would shift. Responses are awaited in the order of
    // the calls, each with the full limit.
    const int id = first + static_cast<int>(responses.size());
    auto response = wait_for([id](const Json& v) { return v.value("t", "") == "res" && v["id"] == id; }, limit);
    if (!response) ADD_FAILURE() << "no response to " << call.first;
    responses.push_back(response.value_or(Json()));
  }
  return responses;
}

std::vector<Json> DaemonProcess::take_events() { return std::exchange(events_, {}); }

std::optional<Json> DaemonProcess::wait_event(std::string_view name, std::chrono::milliseconds limit) {
  return wait_seen_or_new([name](const Json& v) { return v.value("t", "") == "evt" && v["event"] == name; }, limit);
}

std::optional<Json> DaemonProcess::wait_seen_or_new(const std::function<bool(const Json&)>& match,
                                                    std::chrono::milliseconds limit) {
  // The oldest matching event wins and is removed, so waiting twice for the same name needs two
  // events.
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (match(*it)) {
      Json found = std::move(*it);
      events_.erase(it);
      return found;
    }
  }
  return wait_for(match, limit);
}

void DaemonProcess::signal(int sig) { ::kill(pid_, sig); }

std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds limit) {
  // waitpid can report a child's end only once, so later calls are served from status_.
  if (status_) return status_;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string DaemonProcess::stderr_text() {
  // The deadline is already now, so this takes what is there without waiting. The buffer is never
  // emptied, and each call returns the whole text so far.
  while (fill(err_, err_buffer_, Clock::now())) {}
  return err_buffer_;
}

std::string DaemonProcess::rest_of_stdout(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Reads until the daemon closes its output or the limit runs out. The result begins with
  // whatever earlier reads left in the buffer, including an unfinished line.
  while (Clock::now() < deadline && fill(out_, out_buffer_, deadline)) {}
  return std::exchange(out_buffer_, {});
}

void expect_nothing_paired(DaemonProcess& daemon, const std::filesystem::path& data_dir) {
  const Json listed = daemon.request("list_devices");
  // An error response has no result, so the comparison then fails and prints the response.
  EXPECT_EQ(listed.value("result", Json())["devices"], Json::array()) << listed.dump();
  const auto secrets = data_dir / "pair-secrets.json";
  // A missing file is fine, since nothing may have been stored yet. A file that exists must hold
  // an empty list.
  if (std::filesystem::exists(secrets)) {
    EXPECT_EQ(Json::parse(Sandbox::read(secrets))["pairs"], Json::object()) << data_dir;
  }
  const auto devices = data_dir / "devices.json";
  if (std::filesystem::exists(devices)) {
    EXPECT_EQ(Json::parse(Sandbox::read(devices))["devices"], Json::array()) << data_dir;
  }
}

}  // namespace marn::test
