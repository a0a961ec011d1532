// marn-bench-wan: sending between two real marn-cored processes in two network namespaces
// joined by an emulated wide-area path (tests/support/wan_wire.h; root), beside scp and
// rsync -a over ssh to a private sshd on the receiving side: (a) one 256 MiB file, (b) 1,000
// files of 64 KiB, over three paths: 20 ms round trip; 50 ms and 0.5 % random loss; 100 ms,
// 1 % loss and 200 Mbit/s. The runs of every path, case and tool are interleaved, every byte
// received is compared with the source, and the medians (MB/s, 10^6 bytes) and marn's ratios
// to scp and rsync are printed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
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
          {"100 ms RTT, 1 % loss, 200 Mbit/s", slow_lossy}};
}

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

double mb_per_s(const Case& c, const std::vector<Sample>& samples) {
  std::vector<double> secs;
  for (const Sample& s : samples) secs.push_back(s.seconds);
  return static_cast<double>(c.bytes) / marn::bench::median(secs) / 1e6;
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

// [path][case][tool]
using Samples = std::map<std::string, std::map<std::string, std::map<std::string, std::vector<Sample>>>>;

void print_table(const std::vector<Path>& paths, const std::vector<Case>& cases, Samples& samples) {
  std::printf("%-34s %-26s %10s %10s %10s %9s %11s\n", "path", "case", "marn MB/s", "scp", "rsync", "marn/scp",
              "marn/rsync");
  for (const Path& path : paths) {
    for (const Case& c : cases) {
      auto& tools = samples[path.name][c.name];
      auto rate = [&](const char* tool) -> std::optional<double> {
        if (tools[tool].empty()) return std::nullopt;
        return mb_per_s(c, tools[tool]);
      };
      auto text = [](std::optional<double> v) { return v ? std::to_string(*v).substr(0, 6) : std::string("n/a"); };
      auto ratio = [](std::optional<double> a, std::optional<double> b) {
        return a && b ? std::to_string(*a / *b).substr(0, 5) : std::string("n/a");
      };
      const auto marn = rate("marn"), scp = rate("scp"), rsync = rate("rsync");
      std::printf("%-34s %-26s %10s %10s %10s %9s %11s\n", path.name.c_str(), c.name.c_str(), text(marn).c_str(),
                  text(scp).c_str(), text(rsync).c_str(), ratio(marn, scp).c_str(), ratio(marn, rsync).c_str());
    }
  }
}

}  // namespace

// Arguments narrow a run: "a" or "b" picks one case, "marn" leaves out scp and rsync,
// "no-scp" scp alone (a file at a time, it takes minutes for the small files), "path=N" runs
// the Nth path only (1-3), a number sets the runs.
int main(int argc, char** argv) {
  marn::bench::Narrowing narrowed;
  bool with_scp = true;
  int only_path = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (marn::bench::narrow(arg, narrowed)) continue;
    if (arg == "no-scp") {
      with_scp = false;
    } else if (arg.starts_with("path=") && arg.size() == 6 && arg[5] >= '1' && arg[5] <= '3') {
      only_path = arg[5] - '0';
    } else {
      std::fprintf(stderr, "usage: marn-bench-wan [a|b] [marn|no-scp] [path=1|2|3] [runs]\n");
      return 2;
    }
  }
  const std::string& only_case = narrowed.only_case;
  const int runs = narrowed.runs;
  if (auto reason = WanWire::missing()) {
    std::fprintf(stderr, "marn-bench-wan: %s\n", reason->c_str());
    return 2;
  }
  std::vector<Path> paths = wan_paths();
  if (only_path != 0) paths = {paths[static_cast<std::size_t>(only_path - 1)]};

  marn::test::Sandbox box;
  const std::vector<Case> cases = write_cases(box / "data", only_case);

  WanWire wire;
  marn::test::TrustedPair pair(box / "pair", {},
                               {marn::test::TrustedPair::Where{wire.netns_a(), WanWire::kAddressA},
                                marn::test::TrustedPair::Where{wire.netns_b(), WanWire::kAddressB}});
  pair.accept_automatically();
  // Every run counts against the receiver's auto-accept budget of a day: room for all of them.
  const Json budget = pair.b().daemon->request("update_settings", Json{{"auto_accept_budget_bytes", 1ull << 40}});
  if (budget["ok"] != true) std::fprintf(stderr, "the auto-accept budget stays: %s\n", budget.dump().c_str());
  const fs::path received = pair.b().downloads / "Ondrix Marn";
  std::optional<marn::bench::LocalSshd> sshd;
  if (!narrowed.marn_only) {
    marn::bench::Sides sides;
    sides.sending_netns = wire.netns_a();
    sides.receiving_netns = wire.netns_b();
    sshd.emplace(box / "ssh", sides, WanWire::kAddressB);
  }
  const fs::path into = box / "ssh-into";
  fs::create_directories(into);

  Samples samples;
  for (int run = 0; run < runs; ++run) {
    for (const Path& path : paths) {
      wire.set(path.profile);
      for (const Case& c : cases) {
        auto& mine = samples[path.name][c.name];
        if (auto s = checked(marn::bench::marn_send(pair, c, kRunLimit), c, received / c.source.filename())) {
          mine["marn"].push_back(*s);
        }
        marn::bench::empty_folder(pair.b().downloads);
        if (!sshd) continue;
        if (with_scp) {
          if (auto s = checked(sshd->scp(c, into), c, into / c.source.filename())) mine["scp"].push_back(*s);
          marn::bench::empty_folder(into);
        }
        if (auto s = checked(sshd->rsync(c, into), c, into / c.source.filename())) mine["rsync"].push_back(*s);
        marn::bench::empty_folder(into);
      }
      std::fprintf(stderr, "run %d of %d: %s done\n", run + 1, runs, path.name.c_str());
    }
  }

  print_table(paths, cases, samples);
  return 0;
}
