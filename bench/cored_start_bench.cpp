// marn-bench-cored-start: how long marn-cored takes from exec to its "ready" line with the
// file key store, how much memory it holds once ready and idle, and how long it takes from
// the end of its input to its exit. Each run starts on a
// fresh data folder (the first start makes the key) and again on the same folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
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

struct Run {
  double ready_ms;
  long rss_kib;
  double quit_ms;
};

Run start_once(const std::filesystem::path& data_dir) {
  const auto started = Clock::now();
  DaemonProcess daemon(DaemonProcess::file_store_args(data_dir));
  auto line = daemon.read_line(std::chrono::seconds(10));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (!line || line->find("\"t\":\"ready\"") == std::string::npos) {
    std::fprintf(stderr, "no ready line\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Run run{ms, rss_kib(daemon.pid()), 0};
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
  std::vector<double> first, again, quit;
  long rss = 0;
  for (int i = 0; i < kRuns; ++i) {
    marn::test::Sandbox box;
    first.push_back(start_once(box / "data").ready_ms);
    Run run = start_once(box / "data");
    again.push_back(run.ready_ms);
    quit.push_back(run.quit_ms);
    rss = std::max(rss, run.rss_kib);
  }
  std::printf("exec to ready, new data folder: median %.1f ms\n", median(first));
  std::printf("exec to ready, existing data folder: median %.1f ms\n", median(again));
  std::printf("end of input to exit, idle: median %.1f ms\n", median(quit));
  std::printf("idle RSS after ready: at most %.1f MiB\n", static_cast<double>(rss) / 1024.0);
}
