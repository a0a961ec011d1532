/*
 * Times one copy of a case by cp, dd, scp, rsync or a send between two running daemons, and gives
 * its wall and CPU seconds as a Sample. Programs are started through run_on, which forks, moves
 * the child into its side's network namespace and cores, and waits for it. CPU time has two
 * sources: getrusage for children already waited for, and /proc for processes still alive, such as
 * sshd and the daemons. Both are read before and after a copy and subtracted, so timed copies must
 * run one after the other. LocalSshd has to be up before its copies give a result.
 */
#include "bench/copy_runs.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace marn::bench {

namespace fs = std::filesystem;
using marn::test::Json;
using Clock = std::chrono::steady_clock;

namespace {

// With 100 ticks a second, 250 ticks are 2.5 seconds.
double ticks_to_seconds(std::uint64_t ticks) { return static_cast<double>(ticks) / ::sysconf(_SC_CLK_TCK); }

// utime + stime (own threads), and cutime + cstime (reaped children), from /proc.
std::array<std::uint64_t, 2> cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command's name may itself hold spaces and brackets, so the last bracket ends it. An
  // unreadable stat file gives empty text and so zeros.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {0, 0};
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // Fields after the name start at "state" (field 3); utime is field 14.
  auto at = [&](std::size_t n) { return fields.size() > n - 3 ? std::stoull(fields[n - 3]) : 0ull; };
  // The first two fields are cut off, so field 14 sits at index 11.
  return {at(14) + at(15), at(16) + at(17)};
}

// The kernel adds a child to this account only once it has been waited for. The difference around
// a run is that run's CPU, plus that of any other child reaped in between.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// In a forked child: into the side's namespace and onto its cores, or out.
void enter_side(const std::string& netns, const std::vector<int>& cores) {
  if (!netns.empty()) {
    const int fd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    // Leaving here keeps a program from running in the wrong network and being measured there. 126
    // differs from the 127 of a failed exec.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    ::close(fd);
  }
  // Affinity and namespace both outlast exec and pass to child processes, so setting them here
  // covers whatever the program starts.
  pin(::getpid(), cores);
}

// Runs a program on one side and waits for it; its exit status.
int run_on(const std::string& netns, const std::vector<int>& cores, const std::vector<std::string>& argv,
           bool quiet) {
  const pid_t child = ::fork();
  if (child == 0) {
    enter_side(netns, cores);
    if (quiet) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A program ended by a signal has no exit status; 128 makes it count as failed, since callers
  // look for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A local program on the receiving side, timed with its CPU; nothing when it failed.
std::optional<Sample> timed_locally(const Sides& sides, const std::vector<std::string>& argv) {
  const double before = children_cpu_seconds();
  const auto started = Clock::now();
  if (run_on(sides.receiving_netns, sides.receiving_cores, argv, false) != 0) return std::nullopt;
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return Sample{.seconds = seconds, .cpu_seconds = children_cpu_seconds() - before};
}

int free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel pick a free one at bind; getsockname then reads
  // which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string user_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "root";
}

// Any regular file below `folder` holds a byte: the receiver wrote its first data. Stops at the
// first, so the walk stays short while the data has not begun.
bool holds_data(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A file may vanish between being listed and being looked at. Its error is kept apart from
    // `ec`, so only that entry is skipped and the walk goes on.
    std::error_code ignored;
    // On an error file_size returns the largest value, so `ignored` is checked last to keep a
    // failed lookup from passing as data.
    if (it->is_regular_file(ignored) && it->file_size(ignored) > 0 && !ignored) return true;
  }
  return false;
}

bool transfer_ended(const Json& transfer) {
  const std::string state = transfer.value("state", "");
  return state == "completed" || state == "failed" || state == "cancelled" || state == "direct_unavailable";
}

}  // namespace

bool narrow(const std::string& arg, Narrowing& n) {
  if (arg == "a" || arg == "b") {
    n.only_case = arg;
  } else if (arg == "marn") {
    n.marn_only = true;
  } else if (!arg.empty() && std::all_of(arg.begin(), arg.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    // "12" gives 12 runs and "0" is raised to 1; "-3" fails the digit test and is not taken at
    // all.
    n.runs = std::max(1, std::stoi(arg));
  } else {
    return false;
  }
  return true;
}

// "4+5" gives 4 and 5. Empty text gives an empty list, which pin takes as no restriction.
std::vector<int> parse_cores(const std::string& text) {
  std::vector<int> cores;
  std::istringstream in(text);
  for (std::string one; std::getline(in, one, '+');) cores.push_back(std::stoi(one));
  return cores;
}

void pin(pid_t pid, const std::vector<int>& cores) {
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : cores) CPU_SET(core, &set);
  std::error_code ignored;
  // sched_setaffinity acts on a single thread, so each thread listed for the process is set by its
  // own id.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    (void)::sched_setaffinity(static_cast<pid_t>(std::stoi(task.path().filename().string())), sizeof set, &set);
  }
}

LoadAverage load_average() {
  double loads[3] = {0, 0, 0};
  // Fewer than three values gives all zeros, which busy takes for an idle machine.
  if (::getloadavg(loads, 3) != 3) return {};
  return {loads[0], loads[1], loads[2]};
}

// With 8 hardware threads a load of 4.0 is not yet busy, but 4.1 is.
bool busy(const LoadAverage& load) { return load.one > static_cast<double>(std::thread::hardware_concurrency()) / 2; }

// Takes only the first pair, so children the process has reaped are left out.
double process_cpu_seconds(pid_t pid) { return ticks_to_seconds(cpu_ticks(pid)[0]); }

// Sorts its own copy. `v` must not be empty; an even count gives the upper of the middle two, so
// 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void empty_folder(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    // is_directory follows links, so a link to a folder is told apart here: the link itself is
    // removed and the folder it points to keeps its contents.
    if (entry.is_directory() && !entry.is_symlink()) {
      for (const auto& inner : fs::directory_iterator(entry.path(), ignored)) fs::remove_all(inner.path(), ignored);
    } else {
      fs::remove_all(entry.path(), ignored);
    }
  }
  (void)sync_seconds(folder);
}

// syncfs waits for the whole file system, so unwritten data of other programs on it lengthens the
// time. If the folder cannot be opened, only the time of that attempt is returned.
double sync_seconds(const fs::path& folder) {
  const auto started = Clock::now();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::syncfs(fd);
    ::close(fd);
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

Sample synced(Sample s, const fs::path& folder) {
  // Only the wall time grows; the CPU figures stay those of the copy.
  s.seconds += sync_seconds(folder);
  return s;
}

std::optional<Sample> cp_synced(const Case& c, const fs::path& into, const Sides& sides) {
  std::vector<std::string> argv{"cp"};
  if (fs::is_directory(c.source)) argv.push_back("-r");
  argv.push_back(c.source.string());
  // The slash has cp put the source inside the folder; a single file then fails if the folder is
  // missing, rather than becoming a file of that name.
  argv.push_back(into.string() + "/");
  auto copied = timed_locally(sides, argv);
  if (!copied) return std::nullopt;
  return synced(*copied, into);
}

std::optional<Sample> dd_direct(const Case& c, const fs::path& into, const Sides& sides) {
  if (fs::is_directory(c.source)) return std::nullopt;
  // The final flush happens within dd's own run, so no sync time is added afterwards as for cp.
  return timed_locally(sides, {"dd", "if=" + c.source.string(), "of=" + (into / c.source.filename()).string(), "bs=1M",
                               "oflag=direct", "conv=fdatasync", "status=none"});
}

// Keys and configuration must be written before the fork, as sshd reads them on starting. `dir`
// must not hold an earlier set: copy_file throws when authorized_keys is already there.
LocalSshd::LocalSshd(const fs::path& dir, const Sides& sides, const std::string& address)
    : dir_(dir), sides_(sides), address_(address) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host").string()});
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "user").string()});
  // The user key's public half is the one key sshd accepts; ssh_options hands the private half to
  // the clients.
  fs::copy_file(dir / "user.pub", dir / "authorized_keys");
  port_ = free_tcp_port();
  std::ofstream config(dir / "sshd_config");
  config << "Port " << port_ << "\nListenAddress " << address_ << "\nHostKey " << (dir / "host").string()
         << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
         << "\nPidFile none\nUsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
            "PasswordAuthentication no\nKbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n";
  // Closing writes out the buffered text; otherwise sshd could read an incomplete file.
  config.close();
  fs::create_directories("/run/sshd");
  // With -D sshd stays in the foreground, so `pid_` remains the listening process. The CPU
  // readings and the destructor's kill depend on that.
  pid_ = ::fork();
  if (pid_ == 0) {
    enter_side(sides_.receiving_netns, sides_.receiving_cores);
    // -e sends sshd's log to standard error, which is turned into this file.
    const int log = ::open((dir / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    // sshd re-executes itself, so it must be started by its absolute path.
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Tries a real login up to 100 times with 50 ms between, so about 5 seconds of pauses plus the
  // time ssh itself takes.
  for (int i = 0; i < 100 && !up_; ++i) {
    up_ = answers();
    if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up_) std::fprintf(stderr, "the local sshd did not come up; scp and rsync are left out\n");
}

LocalSshd::~LocalSshd() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> LocalSshd::ssh_options() const {
  // The host key is new for each object, so it is accepted unseen and not remembered. BatchMode
  // makes ssh fail instead of waiting at a prompt.
  return {"-i", (dir_ / "user").string(),
          "-o", "StrictHostKeyChecking=no",
          "-o", "UserKnownHostsFile=/dev/null",
          "-o", "BatchMode=yes",
          "-o", "LogLevel=ERROR"};
}

std::string LocalSshd::target(const fs::path& path) const { return user_name() + "@" + address_ + ":" + path.string(); }

int LocalSshd::run(const std::vector<std::string>& argv, bool quiet) const {
  return run_on(sides_.sending_netns, sides_.sending_cores, argv, quiet);
}

bool LocalSshd::answers() const {
  std::vector<std::string> argv{"ssh", "-p", std::to_string(port_)};
  for (const std::string& o : ssh_options()) argv.push_back(o);
  argv.push_back(user_name() + "@" + address_);
  argv.push_back("true");
  // Zero needs the port, both keys and the remote shell to work, not just an open port. Quiet,
  // because early tries are expected to fail.
  return run(argv, true) == 0;
}

std::optional<Sample> LocalSshd::timed(const std::vector<std::string>& argv) const {
  if (!up_) return std::nullopt;
  const double before_children = children_cpu_seconds();
  const auto before_sshd = cpu_ticks(pid_);
  const auto started = Clock::now();
  const int status = run(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // sshd reaps its session child right after the copy ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Read after the pause, because a session's CPU shows up in sshd's count only once it is reaped.
  // The pause is not part of `seconds`.
  const auto after_sshd = cpu_ticks(pid_);
  if (status != 0) return std::nullopt;
  // Own and reaped ticks together: from 10 and 40 to 12 and 140 is 102 ticks, or 1.02 seconds at
  // 100 a second. sshd is still running, so getrusage does not count this time a second time.
  const double server = ticks_to_seconds((after_sshd[0] + after_sshd[1]) - (before_sshd[0] + before_sshd[1]));
  const double client = children_cpu_seconds() - before_children;
  return Sample{.seconds = seconds, .cpu_seconds = client + server, .sending_cpu_seconds = client};
}

std::optional<Sample> LocalSshd::scp(const Case& c, const fs::path& into) const {
  // scp takes the port as a capital -P, whereas ssh uses -p.
  std::vector<std::string> argv{"scp", "-q", "-P", std::to_string(port_)};
  for (const std::string& o : ssh_options()) argv.push_back(o);
  if (fs::is_directory(c.source)) argv.push_back("-r");
  argv.push_back(c.source.string());
  argv.push_back(target(into));
  return timed(argv);
}

std::optional<Sample> LocalSshd::rsync(const Case& c, const fs::path& into) const {
  std::string shell = "ssh -p " + std::to_string(port_);
  // rsync splits this command at spaces, so the path of `dir_` must not contain one.
  for (const std::string& o : ssh_options()) shell += " " + o;
  // Without a slash after the source, rsync copies the folder itself and not just its contents, as
  // scp -r does.
  return timed({"rsync", "-a", "-e", shell, c.source.string(), target(into) + "/"});
}

// One thread watches both daemons in turn. The receiver's end sets the time and the result; the
// sender's end is awaited as well, but after the receiver has completed it can no longer undo the
// sample.
std::optional<Sample> marn_send(marn::test::TrustedPair& pair, const Case& c, std::chrono::seconds limit, bool queued) {
  marn::test::DaemonProcess& a = *pair.a().daemon;
  marn::test::DaemonProcess& b = *pair.b().daemon;
  const auto sending_before = cpu_ticks(a.pid())[0];
  const auto receiving_before = cpu_ticks(b.pid())[0];
  const auto started = Clock::now();
  const Json answer =
      a.request("send", Json{{"paths", {c.source.string()}}, {"device_id", pair.b().device_id}, {"queue", queued}});
  if (answer["ok"] != true) {
    std::fprintf(stderr, "send refused: %s\n", answer.dump().c_str());
    return std::nullopt;
  }
  const std::string id = answer["result"]["transfer_id"].get<std::string>();
  auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  // The event's name is tested first, so the members of a transfer are looked up only in events
  // that carry one. The id keeps other transfers out.
  auto is_end = [&](const Json& v) {
    return v.value("event", "") == "transfer_updated" && v["data"]["transfer"]["transfer_id"] == id &&
           transfer_ended(v["data"]["transfer"]);
  };
  // The receiver's progress line that counts every byte always goes out, unlike the ones
  // between, which come at most ten times a second.
  std::optional<double> first_byte_at, last_byte_at;
  // Serves as the wait's condition and also notes, once, when the full count was first seen; only
  // the transfer's end makes it true.
  auto receiver_line = [&](const Json& v) {
    if (!last_byte_at && v.value("event", "") == "transfer_updated" && v["data"]["transfer"]["transfer_id"] == id) {
      const Json& t = v["data"]["transfer"];
      const std::uint64_t total = t.value("total_bytes", std::uint64_t{0});
      // Without the test for a total above zero, a line with no counts yet would pass as complete,
      // 0 of 0.
      if (total > 0 && t.value("bytes_done", std::uint64_t{0}) >= total) last_byte_at = since_start();
    }
    return is_end(v);
  };
  std::optional<Json> sender_end;
  std::optional<double> received_at;
  const auto deadline = Clock::now() + limit;
  // Reaching the limit with only the receiver done still gives a sample.
  while (Clock::now() < deadline && !(received_at && sender_end)) {
    // Short waits until the first byte shows, so that its moment is seen to a millisecond or two.
    const auto wait = std::chrono::milliseconds(first_byte_at ? 5 : 1);
    // The receiver's folder must hold no data beforehand, or an old file would pass for the first
    // byte.
    if (!first_byte_at && holds_data(pair.b().downloads)) first_byte_at = since_start();
    if (!received_at) {
      if (auto done = b.wait_for(receiver_line, wait)) {
        received_at = since_start();
        if (done->at("data").at("transfer").value("state", "") != "completed") {
          std::fprintf(stderr, "receiver: %s\n", done->at("data").dump().c_str());
          return std::nullopt;
        }
      }
    }
    if (!sender_end) {
      sender_end = a.wait_for(is_end, wait);
      if (sender_end && (*sender_end)["data"]["transfer"]["state"] != "completed") {
        std::fprintf(stderr, "sender: %s\n", (*sender_end)["data"]["transfer"].dump().c_str());
        if (!received_at) return std::nullopt;
      }
    }
    (void)a.take_events();
    (void)b.take_events();
  }
  if (!received_at) {
    std::fprintf(stderr, "receiving not available: no completion within the limit\n");
    return std::nullopt;
  }
  // Read after the loop, so CPU spent between the receiver's completion and the sender's end
  // counts too, although `seconds` stops at the former.
  const double sending = ticks_to_seconds(cpu_ticks(a.pid())[0] - sending_before);
  const double receiving = ticks_to_seconds(cpu_ticks(b.pid())[0] - receiving_before);
  Sample sample{.seconds = *received_at, .cpu_seconds = sending + receiving, .sending_cpu_seconds = sending};
  // A send too short to catch its first byte in a file, or one whose last progress line did not
  // come, has no phases rather than made-up ones.
  if (first_byte_at && last_byte_at && *first_byte_at <= *last_byte_at && *last_byte_at <= *received_at) {
    // The three parts add up to `seconds`: marks at 0.2, 1.2 and 1.5 give 0.2, 1.0 and 0.3. The
    // order test above keeps each from being negative.
    sample.phases = Phases{*first_byte_at, *last_byte_at - *first_byte_at, *received_at - *last_byte_at};
  }
  return sample;
}

}  // namespace marn::bench
