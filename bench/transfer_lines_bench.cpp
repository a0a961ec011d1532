// The CPU of one "transfer_updated" line as the output writer makes it, for the course of a
// transfer of 10,000 files of 4 KiB (one line a file: the counters, the speed and the current
// file change): the whole event written from its record, beside the line made from the
// members that changed. Thread CPU time; the median of 7 runs of 10,000 lines each.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/core/records/events.h"
#include "daemon/core/records/transfer_lines.h"

namespace {

using marn::records::TransferInfo;

constexpr int kFiles = 10'000;

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The receiving side's record as the files go by.
std::vector<TransferInfo> course() {
  TransferInfo t;
  t.transfer_id = "00112233445566778899aabbccddeeff";
  t.direction = marn::records::Direction::receive;
  t.device_name = "Studio";
  t.state = marn::records::TransferState::transferring;
  t.entry_count = kFiles + 1;
  t.file_count = kFiles;
  t.total_bytes = std::uint64_t{kFiles} * 4096;
  t.destination = "/home/someone/Downloads/Ondrix Marn";
  t.path = marn::records::PathKind::lan;
  t.started_at = 1700000000;
  t.resumable = true;
  t.items = {"small-files"};
  t.item_count = 1;
  t.open_folder = true;
  t.verified = false;
  std::vector<TransferInfo> out;
  out.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    t.bytes_done = std::uint64_t(i + 1) * 4096;
    t.speed_bps = 40'000'000 + std::uint64_t(i % 97) * 1000;
    t.eta_secs = (kFiles - i) / 10'000;
    t.current_path = "small-files/dir-" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".bin";
    out.push_back(t);
  }
  return out;
}

template <class Make>
double median_us_per_line(const std::vector<TransferInfo>& records, Make make) {
  std::vector<double> runs;
  std::size_t bytes = 0;
  for (int run = 0; run < 7; ++run) {
    const double start = thread_cpu_seconds();
    for (const TransferInfo& t : records) bytes += make(t).size();
    runs.push_back((thread_cpu_seconds() - start) * 1e6 / static_cast<double>(records.size()));
  }
  std::nth_element(runs.begin(), runs.begin() + 3, runs.end());
  if (bytes == 0) std::puts("no lines");
  return runs[3];
}

}  // namespace

int main() {
  const std::vector<TransferInfo> records = course();
  const double whole = median_us_per_line(records, [](const TransferInfo& t) {
    return marn::records::event_line(marn::records::Event(marn::records::TransferUpdated{t})).value();
  });
  marn::records::TransferLines lines;
  const double changed = median_us_per_line(records, [&](const TransferInfo& t) { return lines.line(t).value(); });
  // Both include copying the record, which the writer does not (it takes the event's).
  const double copy = median_us_per_line(records, [](const TransferInfo& t) {
    TransferInfo c = t;
    return c.transfer_id;
  });
  std::printf("transfer_updated, %d lines of one transfer (CPU per line):\n", kFiles);
  std::printf("  whole event written:         %7.2f us\n", whole);
  std::printf("  changed members written:     %7.2f us\n", changed);
  std::printf("  (copying the record alone:   %7.2f us)\n", copy);
  return 0;
}
