// marn-bench-history: "list_history" answered by a real marn-cored over a full history of
// 5,000 entries (half sent with chosen paths, half received into a folder), from the request
// line written to the response line read. Prints, for a few filters, the best of 20 runs and
// the daemon's processor time per request (user + system, which a busy machine disturbs
// less than the time on the clock).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace {

using marn::test::DaemonProcess;
using marn::test::Json;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 5000;
constexpr int kRuns = 20;

// Pads the number with zeros so that the id has 32 characters in all: id('e', 42) is "e", 29 zeros
// and "42". Different numbers therefore give different ids under one prefix.
std::string id(char prefix, int n) {
  std::string digits = std::to_string(n);
  return std::string(1, prefix) + std::string(31 - digits.size(), '0') + digits;
}

Json history_file(const std::filesystem::path& folder) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const char* words[] = {"holiday", "Rechnung", "report", "Ünïcode", "scan", "draft", "photo", "notes"};
  Json entries = Json::array();
  for (int n = 0; n < kEntries; ++n) {
    const bool sent = n % 2 == 0;
    Json items = Json::array();
    // Takes five neighbouring words, wrapping after the eighth, and numbers them without a repeat
    // across entries: entry 3 holds "Ünïcode-15.jpg" to "notes-19.jpg", and entry 4 goes on at 20.
    for (int i = 0; i < 5; ++i)
      items.push_back(std::string(words[(n + i) % 8]) + "-" + std::to_string(n * 5 + i) + ".jpg");
    Json entry{{"entry_id", id('e', n)},
               {"transfer_id", id('a', n)},
               {"direction", sent ? "send" : "receive"},
               {"device_id", "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq"},
               {"device_name", n % 3 == 0 ? "Laptop im Büro" : "Desk"},
               {"category", "images"},
               {"status", n % 7 == 0 ? "failed" : "completed"},
               {"items", items},
               {"item_count", 5},
               {"entry_count", 5},
               {"file_count", 5},
               {"started_at", now - 100},
               {"finished_at", now - 50}};
    // These paths are only text in the history; none of the files they name is created here.
    if (sent) {
      Json paths = Json::array();
      for (const Json& item : items) paths.push_back((folder / "chosen" / item.get<std::string>()).string());
      entry["source_paths"] = paths;
    } else {
      entry["destination"] = (folder / "received").string();
      entry["saved_as"] = items;
    }
    entries.push_back(std::move(entry));
  }
  return Json{{"format", 1}, {"entries", std::move(entries)}};
}

// User + system time of the process so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or ")", so counting starts
  // after the last ")", where field 3 begins.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Fields 14 and 15 count clock ticks; at 100 ticks a second, 7 ticks make 70 ms.
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
  marn::test::Sandbox box;
  // Written before the daemon is launched on the same folder, so that it finds the full history
  // when it starts.
  box.write("data/history.json", history_file(box.path()).dump());
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
  daemon.wait_ready();

  struct Filter {
    const char* what;
    Json params;
  };
  // "HOLIDAY", "ÜNÏCODE" and "büro" differ in case from the stored text. "büro" occurs only in the
  // device name that every third entry carries.
  const Filter filters[] = {
      {"query ASCII, few matches", {{"query", "holiday-1234"}}},
      {"query ASCII, 1/8 matches", {{"query", "HOLIDAY"}}},
      {"query non-ASCII, 1/8 matches", {{"query", "ÜNÏCODE"}}},
      {"query device name, page of 500", {{"query", "büro"}, {"limit", 500}}},
      {"no query, page of 500", {{"limit", 500}}},
  };
  for (const Filter& f : filters) {
    double best = 1e9;
    std::uint64_t matched = 0;
    std::size_t shown = 0;
    // Read once around all the runs, outside the timed part: a single request may use less than
    // one clock tick.
    const double cpu_before = cpu_ms(daemon.pid());
    for (int run = 0; run < kRuns; ++run) {
      const auto start = Clock::now();
      const Json response = daemon.request("list_history", f.params);
      // The minimum drops runs slowed by other work on the machine. The time includes whatever
      // request() does before it hands back the parsed response.
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (response["ok"] != true) {
        std::fprintf(stderr, "%s: %s\n", f.what, response.dump().c_str());
        return 1;
      }
      // The total the daemon reports, while shown counts the entries it returned in this page.
      // Both are overwritten by each run, so the last one is printed.
      matched = response["result"]["matched"].get<std::uint64_t>();
      shown = response["result"]["entries"].size();
    }
    // A mean over the runs, unlike best_ms: 40 ms of processor time over 20 runs prints as 2.0.
    const double cpu_per_request = (cpu_ms(daemon.pid()) - cpu_before) / kRuns;
    std::printf("%-34s entries=%d matched=%llu shown=%zu best_ms=%.2f cpu_ms=%.1f\n", f.what, kEntries,
                static_cast<unsigned long long>(matched), shown, best, cpu_per_request);
  }
  return 0;
}
