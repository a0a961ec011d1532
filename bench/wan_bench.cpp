// marn-bench-wan: sending between two real marn-cored processes in two network namespaces
// joined by an emulated wide-area path (tests/support/wan_wire.h; root), beside scp and
// rsync -a over ssh to a private sshd on the receiving side: (a) one 256 MiB file, (b) 1,000
// files of 64 KiB, over four paths: 20 ms round trip; 50 ms and 0.5 % random loss; 100 ms,
// 1 % loss and 200 Mbit/s; 150 ms and 2 % loss. Each path runs with the frames it holds
// bounded at 1,000 as netem's queue is, and unbounded. The runs of every path, queue, case
// and tool are interleaved and every byte received is compared with the source. Printed: the
// medians (MB/s, 10^6 bytes), marn's ratios to scp and rsync, the share of each tool's own
// frames that the bounded queue dropped (random loss apart), and, for the file on the bounded
// queue, scp while marn sends at the same time beside scp alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/copy_runs.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"
#include "tests/support/wan_wire.h"

namespace {

namespace fs = std::filesystem;
using marn::bench::Case;
using marn::bench::Sample;
using marn::test::Json;
using marn::test::WanCounts;
using marn::test::WanProfile;
using marn::test::WanWire;
using namespace std::chrono_literals;

constexpr auto kRunLimit = std::chrono::minutes(10);

struct Path {
  std::string name;
  WanProfile profile;
};

std::vector<Path> wan_paths() {
  WanProfile slow_lossy{50ms, 0.01, 200'000'000};
  return {{"20 ms RTT", WanProfile{10ms}},
          {"50 ms RTT, 0.5 % loss", WanProfile{25ms, 0.005}},
          {"100 ms RTT, 1 % loss, 200 Mbit/s", slow_lossy},
          {"150 ms RTT, 2 % loss", WanProfile{75ms, 0.02}}};
}

struct Queue {
  std::string name;
  std::size_t frames = 0;
};

const std::vector<Queue> kQueues = {{"1,000 frames", 1000}, {"unbounded", 0}};

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
  return x.eof() && y.eof();
}

// Whether `copy` holds every byte of `source`, a file or a folder of files.
bool arrived_whole(const fs::path& source, const fs::path& copy) {
  if (!fs::is_directory(source)) return same_file(source, copy);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.is_regular_file() && !same_file(entry.path(), copy / fs::relative(entry.path(), source))) return false;
  }
  return true;
}

std::optional<Sample> checked(std::optional<Sample> sample, const Case& c, const fs::path& copy) {
  if (sample && !arrived_whole(c.source, copy)) {
    std::fprintf(stderr, "%s: the copy differs from the source\n", c.name.c_str());
    return std::nullopt;
  }
  return sample;
}

// The cases' sources under `data`: "a" or "b" keeps one of them.
std::vector<Case> write_cases(const fs::path& data, const std::string& only_case) {
  fs::create_directories(data / "many");
  std::vector<Case> cases;
  if (only_case != "b") {
    marn::test::Sandbox::write_pseudo_random(data / "one.bin", 256ull << 20, 20261215);
    cases.push_back({"(a) 256 MiB file", data / "one.bin", 256ull << 20});
  }
  if (only_case != "a") {
    for (int i = 0; i < 1000; ++i) {
      marn::test::Sandbox::write_pseudo_random(data / "many" / ("f" + std::to_string(i)), 64 << 10, 20261216 + i);
    }
    cases.push_back({"(b) 1,000 files of 64 KiB", data / "many", 1000ull * (64 << 10)});
  }
  return cases;
}

// One tool's runs of one case: the times, and the share of its frames towards the receiver
// that the bounded queue dropped in each run.
struct Runs {
  std::vector<Sample> samples;
  std::vector<double> dropped;
};

// [path and queue][case][tool]; the tools are "marn", "scp", "rsync", and for the competing
// runs "scp beside marn" and "marn beside scp".
using Samples = std::map<std::string, std::map<std::string, std::map<std::string, Runs>>>;

std::string row_name(const Path& path, const Queue& queue) { return path.name + " | " + queue.name; }

// The frames of `protocol` sent towards the receiver while `copy` ran, and what became of them.
template <class Copy>
std::optional<Sample> counted(const WanWire& wire, WanWire::Protocol protocol, Runs& into, Copy copy) {
  const WanCounts before = wire.counts(true, protocol);
  std::optional<Sample> sample = copy();
  const WanCounts run = wire.counts(true, protocol) - before;
  if (!sample) return sample;
  into.samples.push_back(*sample);
  into.dropped.push_back(run.frames == 0 ? 0.0 : static_cast<double>(run.overflowed) / static_cast<double>(run.frames));
  return sample;
}

}  // namespace

namespace {

double median_mb_per_s(const Case& c, const Runs& runs) {
  std::vector<double> secs;
  for (const Sample& s : runs.samples) secs.push_back(s.seconds);
  return static_cast<double>(c.bytes) / marn::bench::median(secs) / 1e6;
}

// A figure with `digits` decimals, or "n/a".
std::string figure(std::optional<double> v, int digits) {
  if (!v) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, *v);
  return text;
}

// A tool's median rate and median dropped share, when it ran.
struct Figures {
  std::optional<double> rate;
  std::optional<double> dropped;
};

Figures figures_of(const Case& c, const Runs* runs) {
  if (runs == nullptr || runs->samples.empty()) return {};
  return {median_mb_per_s(c, *runs), marn::bench::median(runs->dropped) * 100};
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return std::nullopt;
  return *a / *b;
}

const Runs* runs_of(Samples& samples, const std::string& row, const Case& c, const std::string& tool) {
  auto& tools = samples[row][c.name];
  const auto it = tools.find(tool);
  return it == tools.end() ? nullptr : &it->second;
}

void print_table(const std::vector<Path>& paths, const std::vector<Queue>& queues, const std::vector<Case>& cases,
                 Samples& samples) {
  std::printf("%-47s %-26s %9s %6s %9s %6s %9s %6s %8s %10s\n", "path | queue", "case", "marn MB/s", "drop%",
              "scp", "drop%", "rsync", "drop%", "marn/scp", "marn/rsync");
  for (const Path& path : paths) {
    for (const Queue& queue : queues) {
      const std::string row = row_name(path, queue);
      for (const Case& c : cases) {
        const Figures marn = figures_of(c, runs_of(samples, row, c, "marn"));
        const Figures scp = figures_of(c, runs_of(samples, row, c, "scp"));
        const Figures rsync = figures_of(c, runs_of(samples, row, c, "rsync"));
        std::printf("%-47s %-26s %9s %6s %9s %6s %9s %6s %8s %10s\n", row.c_str(), c.name.c_str(),
                    figure(marn.rate, 2).c_str(), figure(marn.dropped, 1).c_str(),
                    figure(scp.rate, 2).c_str(), figure(scp.dropped, 1).c_str(),
                    figure(rsync.rate, 2).c_str(), figure(rsync.dropped, 1).c_str(),
                    figure(ratio(marn.rate, scp.rate), 2).c_str(),
                    figure(ratio(marn.rate, rsync.rate), 2).c_str());
      }
    }
  }
}

void print_competition(const std::vector<Path>& paths, const Case& c, Samples& samples) {
  bool header = false;
  for (const Path& path : paths) {
    const std::string row = row_name(path, kQueues.front());
    const Figures alone = figures_of(c, runs_of(samples, row, c, "scp"));
    const Figures scp = figures_of(c, runs_of(samples, row, c, "scp beside marn"));
    const Figures marn = figures_of(c, runs_of(samples, row, c, "marn beside scp"));
    if (!scp.rate) continue;
    if (!std::exchange(header, true)) {
      std::printf("\nscp and marn at the same time, %s, bounded queue\n", c.name.c_str());
      std::printf("%-47s %9s %12s %9s %12s %6s %6s\n", "path", "scp alone", "scp beside", "of alone", "marn beside",
                  "drop%", "scp%");
    }
    std::printf("%-47s %9s %12s %9s %12s %6s %6s\n", path.name.c_str(), figure(alone.rate, 2).c_str(),
                figure(scp.rate, 2).c_str(), figure(ratio(scp.rate, alone.rate), 2).c_str(),
                figure(marn.rate, 2).c_str(), figure(marn.dropped, 1).c_str(),
                figure(scp.dropped, 1).c_str());
  }
}

// What a run needs besides its path: the daemons, the wire, sshd and the folders copies go to.
struct Bench {
  WanWire& wire;
  marn::test::TrustedPair& pair;
  std::optional<marn::bench::LocalSshd>& sshd;
  fs::path received;  // below the receiving daemon's downloads
  fs::path into;      // where scp and rsync copy to
};

// scp of `c` while marn sends the same again and again until scp is done.
void compete(Bench& b, const Case& c, std::map<std::string, Runs>& tools) {
  std::atomic<bool> scp_done{false};
  std::optional<Sample> scp;
  WanCounts scp_frames, marn_frames;
  const WanCounts tcp_before = b.wire.counts(true, WanWire::Protocol::tcp);
  const WanCounts udp_before = b.wire.counts(true, WanWire::Protocol::udp);
  std::thread scp_thread([&] {
    scp = b.sshd->scp(c, b.into);
    scp_frames = b.wire.counts(true, WanWire::Protocol::tcp) - tcp_before;
    marn_frames = b.wire.counts(true, WanWire::Protocol::udp) - udp_before;
    scp_done = true;
  });
  std::vector<Sample> marn;
  while (!scp_done) {
    if (auto s = checked(marn::bench::marn_send(b.pair, c, kRunLimit), c, b.received / c.source.filename())) {
      marn.push_back(*s);
    }
    marn::bench::empty_folder(b.pair.b().downloads);
  }
  scp_thread.join();
  auto share = [](const WanCounts& n) {
    return n.frames == 0 ? 0.0 : static_cast<double>(n.overflowed) / static_cast<double>(n.frames);
  };
  if (checked(scp, c, b.into / c.source.filename())) {
    tools["scp beside marn"].samples.push_back(*scp);
    tools["scp beside marn"].dropped.push_back(share(scp_frames));
    // The first send ran wholly beside scp; later ones partly.
    if (!marn.empty()) {
      tools["marn beside scp"].samples.push_back(marn.front());
      tools["marn beside scp"].dropped.push_back(share(marn_frames));
    }
  }
  marn::bench::empty_folder(b.into);
}

// Every tool once over the path as it is set.
void run_tools(Bench& b, const Case& c, bool with_scp, bool competing, std::map<std::string, Runs>& tools) {
  (void)counted(b.wire, WanWire::Protocol::udp, tools["marn"], [&] {
    return checked(marn::bench::marn_send(b.pair, c, kRunLimit), c, b.received / c.source.filename());
  });
  marn::bench::empty_folder(b.pair.b().downloads);
  if (!b.sshd) return;
  if (with_scp) {
    (void)counted(b.wire, WanWire::Protocol::tcp, tools["scp"], [&] {
      return checked(b.sshd->scp(c, b.into), c, b.into / c.source.filename());
    });
    marn::bench::empty_folder(b.into);
    if (competing) compete(b, c, tools);
  }
  (void)counted(b.wire, WanWire::Protocol::tcp, tools["rsync"], [&] {
    return checked(b.sshd->rsync(c, b.into), c, b.into / c.source.filename());
  });
  marn::bench::empty_folder(b.into);
}

}  // namespace

// Arguments narrow a run: "a" or "b" picks one case, "marn" leaves out scp and rsync,
// "no-scp" scp alone (a file at a time, it takes minutes for the small files), "path=N" runs
// the Nth path only (1-4), "bounded" or "unbounded" one queue, "no-compete" leaves out scp
// beside marn, a number sets the runs.
int main(int argc, char** argv) {
  marn::bench::Narrowing narrowed;
  bool with_scp = true;
  bool competing = true;
  int only_path = 0;
  std::vector<Queue> queues = kQueues;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (marn::bench::narrow(arg, narrowed)) continue;
    if (arg == "no-scp") {
      with_scp = false;
    } else if (arg == "no-compete") {
      competing = false;
    } else if (arg == "bounded" || arg == "unbounded") {
      queues = {kQueues[arg == "bounded" ? 0 : 1]};
    } else if (arg.starts_with("path=") && arg.size() == 6 && arg[5] >= '1' && arg[5] <= '4') {
      only_path = arg[5] - '0';
    } else {
      std::fprintf(stderr,
                   "usage: marn-bench-wan [a|b] [marn|no-scp] [no-compete] [bounded|unbounded] [path=1..4] [runs]\n");
      return 2;
    }
  }
  if (auto reason = WanWire::missing()) {
    std::fprintf(stderr, "marn-bench-wan: %s\n", reason->c_str());
    return 2;
  }
  std::vector<Path> paths = wan_paths();
  if (only_path != 0) paths = {paths[static_cast<std::size_t>(only_path - 1)]};

  marn::test::Sandbox box;
  const std::vector<Case> cases = write_cases(box / "data", narrowed.only_case);

  WanWire wire;
  marn::test::TrustedPair pair(box / "pair", {},
                               {marn::test::TrustedPair::Where{wire.netns_a(), WanWire::kAddressA},
                                marn::test::TrustedPair::Where{wire.netns_b(), WanWire::kAddressB}});
  pair.accept_automatically();
  // Every run counts against the receiver's auto-accept budget of a day: room for all of them.
  const Json budget = pair.b().daemon->request("update_settings", Json{{"auto_accept_budget_bytes", 1ull << 40}});
  if (budget["ok"] != true) std::fprintf(stderr, "the auto-accept budget stays: %s\n", budget.dump().c_str());
  std::optional<marn::bench::LocalSshd> sshd;
  if (!narrowed.marn_only) {
    marn::bench::Sides sides;
    sides.sending_netns = wire.netns_a();
    sides.receiving_netns = wire.netns_b();
    sshd.emplace(box / "ssh", sides, WanWire::kAddressB);
  }
  Bench bench{wire, pair, sshd, pair.b().downloads / "Ondrix Marn", box / "ssh-into"};
  fs::create_directories(bench.into);

  Samples samples;
  for (int run = 0; run < narrowed.runs; ++run) {
    for (const Path& path : paths) {
      for (const Queue& queue : queues) {
        WanProfile profile = path.profile;
        profile.queue_frames = queue.frames;
        wire.set(profile);
        for (const Case& c : cases) {
          const bool compete_here = competing && queue.frames != 0 && c.source.filename() == "one.bin";
          run_tools(bench, c, with_scp, compete_here, samples[row_name(path, queue)][c.name]);
        }
        std::fprintf(stderr, "run %d of %d: %s done\n", run + 1, narrowed.runs, row_name(path, queue).c_str());
      }
    }
  }

  print_table(paths, queues, cases, samples);
  for (const Case& c : cases) {
    if (c.source.filename() == "one.bin") print_competition(paths, c, samples);
  }
  return 0;
}
