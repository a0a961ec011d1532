// marn-bench-cored-start: how long marn-cored takes from exec to its "ready" line with the
// file key store, the page faults and CPU time it has taken by then (read as the line arrives,
// so a little of what follows "ready" may count), how much memory it holds once ready and idle,
// and how long it takes from the end of its input to its exit. Each run starts on a fresh data
// folder (the first start makes the key) and again on the same folder. On a virtual machine a
// page fault costs tens of microseconds, so the faults say more than a busy machine's clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace {

using marn::test::DaemonProcess;
using Clock = std::chrono::steady_clock;

// Resident set size in KiB from /proc.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Minor page faults of the whole process: the tenth field of /proc/<pid>/stat, the eighth after
// the command's name.
long minor_faults(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  const std::vector<std::string> after_name{std::istream_iterator<std::string>(fields), {}};
  return after_name.size() > 7 ? std::stol(after_name[7]) : -1;
}

// CPU time of every thread so far, in milliseconds, from the scheduler's own account.
double cpu_ms(pid_t pid) {
  double ns = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    if (schedstat >> on_cpu) ns += on_cpu;
  }
  return ns / 1e6;
}

struct Run {
  double ready_ms;
  long faults;
  double cpu_ms;
  long rss_kib;
  double quit_ms;
};

Run start_once(const std::filesystem::path& data_dir) {
  const auto started = Clock::now();
  DaemonProcess daemon(DaemonProcess::file_store_args(data_dir));
  auto line = daemon.read_line(std::chrono::seconds(10));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  const long faults = minor_faults(daemon.pid());
  const double cpu = cpu_ms(daemon.pid());
  if (!line || line->find("\"t\":\"ready\"") == std::string::npos) {
    std::fprintf(stderr, "no ready line\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Run run{ms, faults, cpu, rss_kib(daemon.pid()), 0};
  const auto closed = Clock::now();
  daemon.close_stdin();
  if (daemon.wait_exit() != 0) {
    std::fprintf(stderr, "no orderly exit\n");
    std::exit(1);
  }
  run.quit_ms = std::chrono::duration<double, std::milli>(Clock::now() - closed).count();
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int kRuns = 15;
  struct Case {
    std::vector<double> ready, faults, cpu;
    void add(const Run& run) {
      ready.push_back(run.ready_ms);
      faults.push_back(static_cast<double>(run.faults));
      cpu.push_back(run.cpu_ms);
    }
  } first, again;
  std::vector<double> quit;
  long rss = 0;
  for (int i = 0; i < kRuns; ++i) {
    marn::test::Sandbox box;
    first.add(start_once(box / "data"));
    Run run = start_once(box / "data");
    again.add(run);
    quit.push_back(run.quit_ms);
    rss = std::max(rss, run.rss_kib);
  }
  for (const auto& [name, runs] : {std::pair{"new", &first}, std::pair{"existing", &again}}) {
    std::printf("exec to ready, %s data folder: median %.1f ms, %.0f page faults, %.1f ms CPU\n", name,
                median(runs->ready), median(runs->faults), median(runs->cpu));
  }
  std::printf("end of input to exit, idle: median %.1f ms\n", median(quit));
  std::printf("idle RSS after ready: at most %.1f MiB\n", static_cast<double>(rss) / 1024.0);
}
