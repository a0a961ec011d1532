// marn-bench-send: sending between two real marn-cored processes on loopback, from "send"
// to the receiver's completion, beside scp and rsync -a over ssh to a local sshd on the same
// data: (a) one 1 GiB file, (b) 10,000 files of 4 KiB. Medians of 3 runs and their spread, with the CPU
// seconds every process involved spent per GiB (both daemons; scp/rsync and sshd with its
// session children). With "cores=S,R" the sending side (the sending daemon, scp or rsync)
// runs on core S and the receiving side (the receiving daemon, sshd and its sessions) on R;
// "cores=S1+S2,R1+R2" gives each side the cores listed, for a daemon that works on more
// than one thread.
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace {

namespace fs = std::filesystem;
using marn::test::Json;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr auto kRunLimit = std::chrono::minutes(10);

struct Sample {
  double seconds = 0;
  double cpu_seconds = 0;
};

struct Case {
  std::string name;
  fs::path source;  // a file or a folder
  std::uint64_t bytes = 0;
};

// The cores the sending and the receiving side are held to, when asked.
struct Cores {
  std::vector<int> sending;
  std::vector<int> receiving;
};
Cores g_cores;

// "4" or "4+5": the cores of one side.
std::vector<int> parse_cores(const std::string& text) {
  std::vector<int> cores;
  std::istringstream in(text);
  for (std::string one; std::getline(in, one, '+');) cores.push_back(std::stoi(one));
  return cores;
}

// Every thread of `pid` to run on `cores` only; threads it starts later inherit them.
void pin(pid_t pid, const std::vector<int>& cores) {
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : cores) CPU_SET(core, &set);
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    (void)::sched_setaffinity(static_cast<pid_t>(std::stoi(task.path().filename().string())), sizeof set, &set);
  }
}

double ticks_to_seconds(std::uint64_t ticks) { return static_cast<double>(ticks) / ::sysconf(_SC_CLK_TCK); }

// utime + stime (own threads), and cutime + cstime (reaped children), from /proc.
std::array<std::uint64_t, 2> cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {0, 0};
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // Fields after the name start at "state" (field 3); utime is field 14.
  auto at = [&](std::size_t n) { return fields.size() > n - 3 ? std::stoull(fields[n - 3]) : 0ull; };
  return {at(14) + at(15), at(16) + at(17)};
}

double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

void empty_folder(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      for (const auto& inner : fs::directory_iterator(entry.path(), ignored)) fs::remove_all(inner.path(), ignored);
    } else {
      fs::remove_all(entry.path(), ignored);
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A private sshd on 127.0.0.1 that lets this user in with a throw-away key.
class LocalSshd {
public:
  explicit LocalSshd(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host").string()});
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "user").string()});
    fs::copy_file(dir / "user.pub", dir / "authorized_keys");
    port_ = free_port();
    std::ofstream config(dir / "sshd_config");
    config << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "host").string()
           << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
           << "\nPidFile none\nUsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
              "PasswordAuthentication no\nKbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n";
    config.close();
    fs::create_directories("/run/sshd");
    pid_ = ::fork();
    if (pid_ == 0) {
      pin(::getpid(), g_cores.receiving);
      const int log = ::open((dir / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 2);
      // sshd re-executes itself, so it must be started by its absolute path.
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !up_; ++i) {
      up_ = answers();
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up_) std::fprintf(stderr, "the local sshd did not come up; scp and rsync are left out\n");
  }
  ~LocalSshd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LocalSshd(const LocalSshd&) = delete;
  LocalSshd& operator=(const LocalSshd&) = delete;

  pid_t pid() const { return pid_; }
  bool up() const { return up_; }
  std::vector<std::string> ssh_options() const {
    return {"-i", (dir_ / "user").string(),
            "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null",
            "-o", "BatchMode=yes",
            "-o", "LogLevel=ERROR"};
  }
  std::string port() const { return std::to_string(port_); }
  std::string target(const fs::path& path) const { return user() + "@127.0.0.1:" + path.string(); }

  static int run(const std::vector<std::string>& argv, bool quiet = false) {
    const pid_t child = ::fork();
    if (child == 0) {
      pin(::getpid(), g_cores.sending);
      if (quiet) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

private:
  static std::string user() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "root";
  }
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  bool answers() const {
    std::vector<std::string> argv{"ssh", "-p", port()};
    for (const std::string& o : ssh_options()) argv.push_back(o);
    argv.push_back(user() + "@127.0.0.1");
    argv.push_back("true");
    return run(argv, true) == 0;
  }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool up_ = false;
};

// One run of an external copy; the CPU of the client and of sshd's reaped session children.
std::optional<Sample> external(const LocalSshd& sshd, const std::vector<std::string>& argv) {
  if (!sshd.up()) return std::nullopt;
  const double before_children = children_cpu_seconds();
  const auto before_sshd = cpu_ticks(sshd.pid());
  const auto started = Clock::now();
  const int status = LocalSshd::run(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // sshd reaps its session child right after the copy ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto after_sshd = cpu_ticks(sshd.pid());
  if (status != 0) return std::nullopt;
  const double server = ticks_to_seconds((after_sshd[0] + after_sshd[1]) - (before_sshd[0] + before_sshd[1]));
  return Sample{seconds, children_cpu_seconds() - before_children + server};
}

std::optional<Sample> scp_run(const LocalSshd& sshd, const Case& c, const fs::path& into) {
  std::vector<std::string> argv{"scp", "-q", "-P", sshd.port()};
  for (const std::string& o : sshd.ssh_options()) argv.push_back(o);
  if (fs::is_directory(c.source)) argv.push_back("-r");
  argv.push_back(c.source.string());
  argv.push_back(sshd.target(into));
  return external(sshd, argv);
}

std::optional<Sample> rsync_run(const LocalSshd& sshd, const Case& c, const fs::path& into) {
  std::string shell = "ssh -p " + sshd.port();
  for (const std::string& o : sshd.ssh_options()) shell += " " + o;
  return external(sshd, {"rsync", "-a", "-e", shell, c.source.string(), sshd.target(into) + "/"});
}

bool ended(const Json& transfer) {
  const std::string state = transfer.value("state", "");
  return state == "completed" || state == "failed" || state == "cancelled" || state == "direct_unavailable";
}

// One direct send, timed from the request to the receiver's "completed".
std::optional<Sample> marn_run(marn::test::TrustedPair& pair, const Case& c) {
  marn::test::DaemonProcess& a = *pair.a().daemon;
  marn::test::DaemonProcess& b = *pair.b().daemon;
  const auto cpu_before = cpu_ticks(a.pid())[0] + cpu_ticks(b.pid())[0];
  const auto started = Clock::now();
  const Json answer =
      a.request("send", Json{{"paths", {c.source.string()}}, {"device_id", pair.b().device_id}, {"queue", false}});
  if (answer["ok"] != true) {
    std::fprintf(stderr, "send refused: %s\n", answer.dump().c_str());
    return std::nullopt;
  }
  const std::string id = answer["result"]["transfer_id"].get<std::string>();
  std::optional<Json> sender_end;
  std::optional<double> received_at;
  const auto deadline = Clock::now() + kRunLimit;
  while (Clock::now() < deadline && !(received_at && sender_end)) {
    if (!received_at) {
      auto done = b.wait_for(
          [&](const Json& v) {
            return v.value("event", "") == "transfer_updated" && v["data"]["transfer"]["transfer_id"] == id &&
                   ended(v["data"]["transfer"]);
          },
          std::chrono::milliseconds(5));
      if (done) {
        received_at = std::chrono::duration<double>(Clock::now() - started).count();
        if (done->at("data").at("transfer").value("state", "") != "completed") {
          std::fprintf(stderr, "receiver: %s\n", done->at("data").dump().c_str());
          return std::nullopt;
        }
      }
    }
    if (!sender_end) {
      sender_end = a.wait_for(
          [&](const Json& v) {
            return v.value("event", "") == "transfer_updated" && v["data"]["transfer"]["transfer_id"] == id &&
                   ended(v["data"]["transfer"]);
          },
          std::chrono::milliseconds(5));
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
  const auto cpu_after = cpu_ticks(a.pid())[0] + cpu_ticks(b.pid())[0];
  return Sample{*received_at, ticks_to_seconds(cpu_after - cpu_before)};
}

void report(const std::string& what, const Case& c, const std::vector<Sample>& samples) {
  if (samples.empty()) {
    std::printf("%-26s %-7s %10s\n", c.name.c_str(), what.c_str(), "n/a");
    return;
  }
  std::vector<double> secs, cpus;
  for (const Sample& s : samples) {
    secs.push_back(s.seconds);
    cpus.push_back(s.cpu_seconds);
  }
  const double t = median(secs);
  const double gib = static_cast<double>(c.bytes) / static_cast<double>(kGiB);
  const auto [low, high] = std::minmax_element(secs.begin(), secs.end());
  std::printf("%-26s %-7s %9.3f s %7.3f-%-7.3f %10.1f MiB/s %8.2f CPU s/GiB\n", c.name.c_str(), what.c_str(), t,
              *low, *high, static_cast<double>(c.bytes) / t / (1 << 20), median(cpus) / gib);
  std::fflush(stdout);
}

}  // namespace

// Arguments narrow a run while profiling: "a" or "b" picks one case, "marn" leaves out scp and
// rsync, a number sets the runs; "cores=S,R" holds each side to a core of its own, and
// "cores=S1+S2,R1+R2" to the cores listed.
int main(int argc, char** argv) {
  std::string only_case;
  bool marn_only = false;
  int runs = kRuns;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "a" || arg == "b") {
      only_case = arg;
    } else if (arg == "marn") {
      marn_only = true;
    } else if (arg.starts_with("cores=") && arg.find(',') != std::string::npos) {
      const std::size_t comma = arg.find(',');
      g_cores.sending = parse_cores(arg.substr(6, comma - 6));
      g_cores.receiving = parse_cores(arg.substr(comma + 1));
    } else if (std::all_of(arg.begin(), arg.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) && !arg.empty()) {
      runs = std::max(1, std::stoi(arg));
    } else {
      std::fprintf(stderr, "usage: marn-bench-send [a|b] [marn] [cores=S[+S2],R[+R2]] [runs]\n");
      return 2;
    }
  }
  marn::test::Sandbox box;
  const fs::path data = box / "data";
  fs::create_directories(data / "many");
  std::vector<Case> cases;
  if (only_case != "b") {
    marn::test::Sandbox::write_pseudo_random(data / "one.bin", kGiB, 20261214);
    cases.push_back({"(a) 1 GiB file", data / "one.bin", kGiB});
  }
  if (only_case != "a") {
    for (int i = 0; i < 10'000; ++i) {
      marn::test::Sandbox::write_pseudo_random(data / "many" / ("f" + std::to_string(i)), 4096, 20261215 + i);
    }
    cases.push_back({"(b) 10,000 files of 4 KiB", data / "many", 10'000ull * 4096});
  }

  marn::test::TrustedPair pair(box / "pair");
  pair.accept_automatically();
  // Every run counts against the receiver's auto-accept budget of a day: room for all of them.
  const Json budget = pair.b().daemon->request("update_settings", Json{{"auto_accept_budget_bytes", 1ull << 40}});
  if (budget["ok"] != true) std::fprintf(stderr, "the auto-accept budget stays: %s\n", budget.dump().c_str());
  pin(pair.a().daemon->pid(), g_cores.sending);
  pin(pair.b().daemon->pid(), g_cores.receiving);
  std::optional<LocalSshd> sshd;
  if (!marn_only) sshd.emplace(box / "ssh");
  const fs::path into = box / "ssh-into";
  fs::create_directories(into);

  std::printf("%-26s %-7s %11s %15s %16s %18s\n", "case", "tool", "median", "min-max", "throughput", "CPU");
  for (const Case& c : cases) {
    std::vector<Sample> marn, scp, rsync;
    for (int run = 0; run < runs; ++run) {
      if (auto s = marn_run(pair, c)) marn.push_back(*s);
      empty_folder(pair.b().downloads);
      if (!sshd) continue;
      if (auto s = scp_run(*sshd, c, into)) scp.push_back(*s);
      empty_folder(into);
      if (auto s = rsync_run(*sshd, c, into)) rsync.push_back(*s);
      empty_folder(into);
    }
    report("marn", c, marn);
    if (!sshd) continue;
    report("scp", c, scp);
    report("rsync", c, rsync);
  }
  return 0;
}
