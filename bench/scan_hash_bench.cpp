// Scans and hashes what a sender would send, the way the sender does it, and runs b3sum
// over the same data for comparison: (a) one 1 GiB file, (b) 10,000 files of 4 KiB.
// Data are made once in a temporary folder (or the folder given as the first argument)
// and are in the page cache for every run. Prints the median of 3 runs of each: wall
// time, GiB/s and CPU seconds per GiB (user + system, all threads).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "daemon/core/sending/file_stream.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/scan.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using marn::sending::Scan;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr int kSmallFiles = 10'000;
constexpr std::size_t kSmallSize = 4096;
constexpr int kRuns = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "marn-bench-scan-hash: %s\n", what.c_str());
  std::exit(1);
}

void write_random(const fs::path& file, std::uint64_t size, std::mt19937_64& rng) {
  std::ofstream out(file, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) w = rng();
    const auto n = std::min<std::uint64_t>(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) die("cannot write " + file.string());
}

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Run {
  double wall = 0;
  double cpu = 0;
};

Run timed(int who, const std::function<void()>& work) {
  const double cpu0 = cpu_seconds(who);
  const auto t0 = std::chrono::steady_clock::now();
  work();
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), cpu_seconds(who) - cpu0};
}

Run median(int who, const std::function<void()>& work) {
  std::vector<Run> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(timed(who, work));
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
  return runs[kRuns / 2];
}

// The daemon's blocking pool, where a file's chunks are hashed beside the caller.
boost::asio::thread_pool& pool() {
  static boost::asio::thread_pool threads(std::max(2u, std::thread::hardware_concurrency()));
  return threads;
}

// What a sender does before a file's stream: scan, then each file's chunk size and hashes.
void scan_and_hash(const std::string& chosen) {
  std::vector<std::string> paths{chosen};
  auto scan = marn::sending::scan(paths);
  if (!scan) die(scan.error().message);
  for (std::size_t i = 0; i < scan->entries.size(); ++i) {
    if (!scan->sources[i]) continue;
    const auto size = scan->entries[i].size;
    auto chunk = marn::sending::chunk_size_for(size);
    if (!chunk) die(chunk.error().message);
    auto hashes = marn::sending::hash_file(*scan->sources[i], size, *chunk, {}, marn::sending::helpers_on(pool()));
    if (!hashes) die(hashes.error().message);
  }
}

void run_b3sum(const fs::path& cwd, const std::vector<std::string>& names) {
  std::vector<std::string> args{"b3sum", "--no-names"};
  args.insert(args.end(), names.begin(), names.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  if (posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ) != 0) die("cannot start b3sum");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("b3sum failed");
}

void report(const char* what, const Run& r, double bytes) {
  const double gib = bytes / static_cast<double>(kGiB);
  std::printf("%-28s %8.3f s %8.2f GiB/s %8.2f CPU s/GiB\n", what, r.wall, gib / r.wall, r.cpu / gib);
}

}  // namespace

int main(int argc, char** argv) {
  const bool own_folder = argc < 2;
  fs::path root =
      own_folder ? fs::temp_directory_path() / ("marn-bench-scan-" + std::to_string(::getpid())) : fs::path(argv[1]);
  fs::create_directories(root / "small");
  std::mt19937_64 rng(42);
  write_random(root / "big", kGiB, rng);
  std::vector<std::string> small_names;
  for (int i = 0; i < kSmallFiles; ++i) {
    small_names.push_back(std::to_string(i));
    write_random(root / "small" / small_names.back(), kSmallSize, rng);
  }
  const double small_bytes = static_cast<double>(kSmallFiles) * kSmallSize;

  std::printf("scan + hash, median of %d runs, data in the page cache; marn hashes with up to %u threads\n", kRuns,
              marn::sending::kMaxHashThreads);
  report("1 GiB file: marn", median(RUSAGE_SELF, [&] { scan_and_hash((root / "big").string()); }),
         static_cast<double>(kGiB));
  report("1 GiB file: b3sum", median(RUSAGE_CHILDREN, [&] { run_b3sum(root, {"big"}); }), static_cast<double>(kGiB));
  report("10,000 x 4 KiB: marn", median(RUSAGE_SELF, [&] { scan_and_hash((root / "small").string()); }), small_bytes);
  report("10,000 x 4 KiB: b3sum", median(RUSAGE_CHILDREN, [&] { run_b3sum(root / "small", small_names); }),
         small_bytes);

  if (own_folder) fs::remove_all(root);
  return 0;
}
