// marn-bench-queue-burst: many small jobs queued to one device while it is away, then
// delivered in one burst between two marn-cored processes on loopback: each job is one
// "send" of one file of 1 KiB. Reports, for each count, the time from the device coming
// back to the last job completed on the receiver, and how many jobs needed more than one
// attempt. Arguments: the job counts (default 100 500).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace {

namespace fs = std::filesystem;
using marn::test::Json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileBytes = 1024;
constexpr auto kLimit = std::chrono::minutes(15);  // for the whole burst

void burst(int jobs) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box / "pair");
  pair.accept_automatically();
  marn::test::DaemonProcess& sender = *pair.a().daemon;
  pair.kill(pair.b());
  std::vector<std::string> ids;
  for (int i = 0; i < jobs; ++i) {
    const fs::path file = marn::test::Sandbox::write_pseudo_random(box / "out" / std::to_string(i), kFileBytes, i + 1);
    const Json sent =
        sender.request("send", Json{{"paths", {file.string()}}, {"device_id", pair.b().device_id}});
    ids.push_back(sent["result"].value("transfer_id", ""));
  }
  pair.start(pair.b());
  marn::test::DaemonProcess& receiver = *pair.b().daemon;
  const auto t0 = Clock::now();
  (void)sender.request("network_changed");
  int delivered = 0;
  for (const std::string& id : ids) {
    const auto left = kLimit - (Clock::now() - t0);
    if (left <= Clock::duration::zero()) break;
    if (!receiver.wait_transfer(id, "completed", std::chrono::duration_cast<std::chrono::milliseconds>(left))) break;
    ++delivered;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  int retried = 0;
  for (int i = 0; i < delivered; ++i) {
    const auto done = sender.wait_transfer(ids[static_cast<std::size_t>(i)], "completed", std::chrono::seconds(10));
    if (done && (*done)["data"]["transfer"]["attempts"].get<int>() > 1) ++retried;
  }
  std::printf("%6d jobs: %6d delivered in %8.2f s (%6.1f ms a job), %4d needed more than one attempt\n", jobs,
              delivered, secs, delivered ? 1000 * secs / delivered : 0.0, retried);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::stoi(argv[i]));
  if (counts.empty()) counts = {100, 500};
  for (int jobs : counts) burst(jobs);
  return 0;
}
