// marn-bench-send: sending between two real marn-cored processes on loopback, from "send"
// to the receiver's completion, beside scp and rsync -a over ssh to a local sshd on the same
// data: (a) one 1 GiB file, (b) 10,000 files of 4 KiB. Medians of 3 runs and their spread, with the CPU
// seconds every process involved spent per GiB (both daemons; scp/rsync and sshd with its
// session children). With "cores=S,R" the sending side (the sending daemon, scp or rsync)
// runs on core S and the receiving side (the receiving daemon, sshd and its sessions) on R;
// "cores=S1+S2,R1+R2" gives each side the cores listed, for a daemon that works on more
// than one thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/copy_runs.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace {

namespace fs = std::filesystem;
using marn::bench::Case;
using marn::bench::Sample;
using marn::test::Json;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr auto kRunLimit = std::chrono::minutes(10);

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
  const double t = marn::bench::median(secs);
  const double gib = static_cast<double>(c.bytes) / static_cast<double>(kGiB);
  const auto [low, high] = std::minmax_element(secs.begin(), secs.end());
  std::printf("%-26s %-7s %9.3f s %7.3f-%-7.3f %10.1f MiB/s %8.2f CPU s/GiB\n", c.name.c_str(), what.c_str(), t,
              *low, *high, static_cast<double>(c.bytes) / t / (1 << 20), marn::bench::median(cpus) / gib);
  std::fflush(stdout);
}

}  // namespace

// Arguments narrow a run while profiling: "a" or "b" picks one case, "marn" leaves out scp and
// rsync, a number sets the runs; "cores=S,R" holds each side to a core of its own, and
// "cores=S1+S2,R1+R2" to the cores listed.
int main(int argc, char** argv) {
  marn::bench::Narrowing narrowed;
  marn::bench::Sides sides;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (marn::bench::narrow(arg, narrowed)) continue;
    if (arg.starts_with("cores=") && arg.find(',') != std::string::npos) {
      const std::size_t comma = arg.find(',');
      sides.sending_cores = marn::bench::parse_cores(arg.substr(6, comma - 6));
      sides.receiving_cores = marn::bench::parse_cores(arg.substr(comma + 1));
    } else {
      std::fprintf(stderr, "usage: marn-bench-send [a|b] [marn] [cores=S[+S2],R[+R2]] [runs]\n");
      return 2;
    }
  }
  const std::string& only_case = narrowed.only_case;
  const bool marn_only = narrowed.marn_only;
  const int runs = narrowed.runs;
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
  marn::bench::pin(pair.a().daemon->pid(), sides.sending_cores);
  marn::bench::pin(pair.b().daemon->pid(), sides.receiving_cores);
  std::optional<marn::bench::LocalSshd> sshd;
  if (!marn_only) sshd.emplace(box / "ssh", sides);
  const fs::path into = box / "ssh-into";
  fs::create_directories(into);

  std::printf("%-26s %-7s %11s %15s %16s %18s\n", "case", "tool", "median", "min-max", "throughput", "CPU");
  for (const Case& c : cases) {
    std::vector<Sample> marn, scp, rsync;
    for (int run = 0; run < runs; ++run) {
      if (auto s = marn::bench::marn_send(pair, c, kRunLimit)) marn.push_back(*s);
      marn::bench::empty_folder(pair.b().downloads);
      if (!sshd) continue;
      if (auto s = sshd->scp(c, into)) scp.push_back(*s);
      marn::bench::empty_folder(into);
      if (auto s = sshd->rsync(c, into)) rsync.push_back(*s);
      marn::bench::empty_folder(into);
    }
    report("marn", c, marn);
    if (!sshd) continue;
    report("scp", c, scp);
    report("rsync", c, rsync);
  }
  return 0;
}
