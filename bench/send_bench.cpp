// marn-bench-send: sending between two real marn-cored processes on loopback, from "send"
// to the receiver's completion, beside scp and rsync -a over ssh to a local sshd on the same
// data, and beside local copies that show what the disk alone does with the same bytes: (a) one
// 1 GiB file, (b) 10,000 files of 4 KiB in 100 folders of 100, each sent by marn directly and
// through its send queue.
// A receiver's "completed" means the data and their folder entries are on disk, so scp and rsync
// are also shown with a `sync -f` after them, and `cp` (`cp -r`) with `sync -f` is the reference
// every median is divided by: the ratio in the last column. `dd` with direct writes and a final
// fdatasync shows the device's own pace for the file. Every tool runs once per round, the rounds
// one after another, so that the load falls on all of them alike. Medians of 3 runs and their
// spread, with the CPU seconds per GiB of the sending and of the receiving side (the daemons;
// scp/rsync, and sshd with its session children; a local copy counts as receiving), the load
// average as each run ended, and for marn the phases of a send seen from outside: before the
// first byte, the data, after the last byte. A busy machine is called out, since scp slows
// under load more than the daemons do. With "cores=S,R" the sending side (the sending daemon,
// scp or rsync) runs on core S and the receiving side (the receiving daemon, sshd and its
// sessions, the local copies) on R; "cores=S1+S2,R1+R2" gives each side the cores listed, for a
// daemon that works on more than one thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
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

std::string load_text(const marn::bench::LoadAverage& l) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", l.one, l.five, l.fifteen);
  return text;
}

Sample loaded(Sample s) {
  s.load = marn::bench::load_average().one;
  return s;
}

void warn_if_busy(const marn::bench::LoadAverage& l) {
  if (!marn::bench::busy(l)) return;
  std::printf("warning: the machine is busy (load %s on %u cores): scp and rsync slow down more than marn "
              "under load, so the ratios flatter marn\n",
              load_text(l).c_str(), std::thread::hardware_concurrency());
}

// The median of one field over the samples that have it.
template <typename Field>
double median_of(const std::vector<Sample>& samples, Field field) {
  std::vector<double> values;
  for (const Sample& s : samples) values.push_back(field(s));
  return marn::bench::median(values);
}

// One tool's row: its median, spread, throughput, CPU, load, the ratio of its median to the
// reference's (none for the reference itself) and, for marn, the phases.
void report(const std::string& what, const Case& c, const std::vector<Sample>& samples,
            std::optional<double> reference) {
  if (samples.empty()) {
    std::printf("%-26s %-11s %10s\n", c.name.c_str(), what.c_str(), "n/a");
    return;
  }
  const double t = median_of(samples, [](const Sample& s) { return s.seconds; });
  const double gib = static_cast<double>(c.bytes) / static_cast<double>(kGiB);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end(),
                                               [](const Sample& x, const Sample& y) { return x.seconds < y.seconds; });
  const double sending = median_of(samples, [](const Sample& s) { return s.sending_cpu_seconds; }) / gib;
  const double receiving =
      median_of(samples, [](const Sample& s) { return s.cpu_seconds - s.sending_cpu_seconds; }) / gib;
  std::printf("%-26s %-11s %9.3f s %7.3f-%-7.3f %10.1f MiB/s %6.2f + %-6.2f %6.1f", c.name.c_str(), what.c_str(), t,
              low->seconds, high->seconds, static_cast<double>(c.bytes) / t / (1 << 20), sending, receiving,
              median_of(samples, [](const Sample& s) { return s.load; }));
  if (reference && *reference > 0) {
    std::printf(" %8.2fx", t / *reference);
  } else {
    std::printf(" %9s", "ref");
  }
  std::vector<Sample> phased;
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(phased), [](const Sample& s) { return s.phases; });
  if (!phased.empty()) {
    std::printf("  %.3f + %.3f + %.3f s",
                median_of(phased, [](const Sample& s) { return s.phases->before_first_byte; }),
                median_of(phased, [](const Sample& s) { return s.phases->data; }),
                median_of(phased, [](const Sample& s) { return s.phases->after_last_byte; }));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Each tool's samples of one case, in the order they are printed.
struct Rows {
  std::vector<Sample> marn, queued, scp, scp_synced, rsync, rsync_synced, cp_synced, dd;
};

}  // namespace

// Arguments narrow a run while profiling: "a" or "b" picks one case, "marn" leaves out scp and
// rsync (the local copies stay: they are the reference), "direct" or "queued" one way of
// marn's, a number sets the runs; "cores=S,R" holds each side to a core of its own, and
// "cores=S1+S2,R1+R2" to the cores listed.
int main(int argc, char** argv) {
  marn::bench::Narrowing narrowed;
  marn::bench::Sides sides;
  std::string only_way;  // "direct" or "queued": marn sends one way only
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (marn::bench::narrow(arg, narrowed)) continue;
    if (arg == "direct" || arg == "queued") {
      only_way = arg;
    } else if (arg.starts_with("cores=") && arg.find(',') != std::string::npos) {
      const std::size_t comma = arg.find(',');
      sides.sending_cores = marn::bench::parse_cores(arg.substr(6, comma - 6));
      sides.receiving_cores = marn::bench::parse_cores(arg.substr(comma + 1));
    } else {
      std::fprintf(stderr, "usage: marn-bench-send [a|b] [marn] [direct|queued] [cores=S[+S2],R[+R2]] [runs]\n");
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
    // 100 folders of 100 files, as a tree of small files usually comes: creations in one folder
    // wait on that folder's lock, which a single flat folder would make the whole story.
    for (int i = 0; i < 10'000; ++i) {
      const fs::path folder = data / "many" / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      marn::test::Sandbox::write_pseudo_random(folder / ("f" + std::to_string(i)), 4096, 20261215 + i);
    }
    cases.push_back({"(b) 100 x 100 files, 4 KiB", data / "many", 10'000ull * 4096});
  }
  // The sources on disk before the first run, whose flush would otherwise carry them.
  (void)marn::bench::sync_seconds(data);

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

  const marn::bench::LoadAverage at_start = marn::bench::load_average();
  std::printf("load average at the start (1, 5, 15 min): %s on %u cores\n", load_text(at_start).c_str(),
              std::thread::hardware_concurrency());
  warn_if_busy(at_start);
  // CPU s/GiB: the sending side's + the receiving side's. "x cp+sync": the median over the
  // median of `cp` + `sync -f` of the same case. Phases (medians, marn only): up to the first
  // byte in the receiver's folder + the data + from the last byte to "completed".
  std::printf("%-26s %-11s %11s %15s %16s %15s %6s %9s  %s\n", "case", "tool", "median", "min-max", "throughput",
              "CPU s/GiB", "load", "x cp+sync", "phases");
  for (const Case& c : cases) {
    Rows rows;
    for (int run = 0; run < runs; ++run) {
      if (only_way != "queued") {
        if (auto s = marn::bench::marn_send(pair, c, kRunLimit)) rows.marn.push_back(loaded(*s));
        marn::bench::empty_folder(pair.b().downloads);
      }
      if (only_way != "direct") {
        if (auto s = marn::bench::marn_send(pair, c, kRunLimit, true)) rows.queued.push_back(loaded(*s));
        marn::bench::empty_folder(pair.b().downloads);
      }
      if (sshd) {
        if (auto s = sshd->scp(c, into)) {
          rows.scp.push_back(loaded(*s));
          rows.scp_synced.push_back(loaded(marn::bench::synced(*s, into)));
        }
        marn::bench::empty_folder(into);
        if (auto s = sshd->rsync(c, into)) {
          rows.rsync.push_back(loaded(*s));
          rows.rsync_synced.push_back(loaded(marn::bench::synced(*s, into)));
        }
        marn::bench::empty_folder(into);
      }
      if (auto s = marn::bench::cp_synced(c, into, sides)) rows.cp_synced.push_back(loaded(*s));
      marn::bench::empty_folder(into);
      if (auto s = marn::bench::dd_direct(c, into, sides)) rows.dd.push_back(loaded(*s));
      marn::bench::empty_folder(into);
    }
    std::optional<double> reference;
    if (!rows.cp_synced.empty()) reference = median_of(rows.cp_synced, [](const Sample& s) { return s.seconds; });
    const std::string cp = std::filesystem::is_directory(c.source) ? "cp -r+sync" : "cp+sync";
    report(cp, c, rows.cp_synced, std::nullopt);
    if (!rows.dd.empty()) report("dd direct", c, rows.dd, reference);
    report("marn", c, rows.marn, reference);
    report("queued", c, rows.queued, reference);
    if (!sshd) continue;
    report("scp", c, rows.scp, reference);
    report("scp+sync", c, rows.scp_synced, reference);
    report("rsync", c, rows.rsync, reference);
    report("rsync+sync", c, rows.rsync_synced, reference);
  }
  const marn::bench::LoadAverage at_end = marn::bench::load_average();
  std::printf("load average at the end (1, 5, 15 min): %s\n", load_text(at_end).c_str());
  warn_if_busy(at_end);
  return 0;
}
