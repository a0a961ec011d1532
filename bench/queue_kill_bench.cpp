// marn-bench-queue-kill: one queued send of a 1 GiB file and a folder of 1,000 files of
// 4 KiB between two marn-cored processes on loopback, with either daemon killed (SIGKILL) at
// 10 seeded random moments and started again each time. Reports each kill, the time to the
// end, the bytes the receiver took again after each kill beside one chunk per file in
// flight, and whether everything arrived whole and once. Argument: the seed (default 1).
#include <cstdio>
#include <string>

#include "daemon/core/sending/file_stream.h"
#include "tests/support/kill_rounds.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using marn::test::Json;

constexpr std::uint64_t kLarge = 1ull << 30;
constexpr int kSmallFiles = 1000;
constexpr std::uint64_t kSmall = 4096;

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t seed = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 1;
  marn::test::Sandbox box;
  const fs::path out = box / "out";
  std::vector<fs::path> sources{marn::test::Sandbox::write_pseudo_random(out / "large.bin", kLarge, seed)};
  for (int i = 0; i < kSmallFiles; ++i) {
    marn::test::Sandbox::write_pseudo_random(out / "many" / ("f" + std::to_string(i)), kSmall, seed + 1 + i);
  }
  sources.push_back(out / "many");

  marn::test::TrustedPair pair(box / "pair");
  pair.accept_automatically();
  // More than the default size allowed without asking.
  const Json unlimited{{"auto_accept_max_bytes", nullptr}, {"auto_accept_budget_bytes", nullptr}};
  if (pair.b().daemon->request("update_settings", unlimited)["ok"] != true) {
    std::fprintf(stderr, "update_settings failed\n");
    return 1;
  }

  const marn::test::KillPlan plan{.seed = seed,
                                  .rounds = 10,
                                  .earliest = std::chrono::milliseconds(300),
                                  .latest = std::chrono::milliseconds(3000),
                                  .finish_limit = std::chrono::minutes(10)};
  const marn::test::KillReport report = marn::test::run_kill_rounds(pair, sources, plan);

  const auto chunk_size = marn::sending::chunk_size_for(kLarge);
  const std::uint64_t chunk = chunk_size ? *chunk_size : 0;
  std::printf("seed %u, %d kills, 1 GiB file (chunk %llu B) + %d files of %llu B\n", seed, plan.rounds,
              static_cast<unsigned long long>(chunk), kSmallFiles, static_cast<unsigned long long>(kSmall));
  std::printf("%5s %5s %9s %14s %14s %12s\n", "kill", "side", "after ms", "received B", "resumed at B", "again B");
  int n = 0;
  for (const marn::test::KillRound& r : report.rounds) {
    const std::string resumed = r.resumed_at ? std::to_string(*r.resumed_at) : "-";
    const std::uint64_t again = r.resumed_at && r.received > *r.resumed_at ? r.received - *r.resumed_at : 0;
    std::printf("%5d %5s %9lld %14llu %14s %12llu\n", ++n, r.sender_too ? "b+a" : (r.side == 'a' ? "a" : "b"),
                static_cast<long long>(r.after.count()), static_cast<unsigned long long>(r.received), resumed.c_str(),
                static_cast<unsigned long long>(again));
  }
  std::printf("total %.1f s, taken again %llu B in all\n", static_cast<double>(report.total.count()) / 1000.0,
              static_cast<unsigned long long>(report.resent()));
  for (const std::string& fault : report.faults) std::printf("FAULT %s\n", fault.c_str());
  std::printf("%s\n", report.faults.empty() ? "whole and once" : "FAILED");
  return report.faults.empty() ? 0 : 1;
}
