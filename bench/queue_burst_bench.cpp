// marn-bench-queue-burst: many small jobs queued to one device while it is away, then
// delivered in one burst between two marn-cored processes on loopback: each job is one
// "send" of one file of 1 KiB. Reports, for each count, the time from the device coming
// back to the last job completed on the receiver, and how many jobs needed more than one
// attempt. Arguments: the job counts (default 100 500). With `sends` first, the device stays
// reachable and the jobs are asked one after another, each after the answer of the one before, as
// a user sends file after file; it reports for each count each daemon's CPU per job and the time
// from the first "send" to every job completed on both sides.
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench/copy_runs.h"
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

// Notes the transfer a line says completed, if it says so.
void note_completed(const Json& line, std::set<std::string>& done) {
  if (line.value("event", "") != "transfer_updated") return;
  const Json& t = line["data"]["transfer"];
  if (t.value("state", "") == "completed") done.insert(t.value("transfer_id", ""));
}

// Reads the daemon's lines until none comes within `wait`, noting the transfers that completed;
// the lines are dropped, so that neither pipe fills while the other side is waited for.
void note_completed(marn::test::DaemonProcess& daemon, std::set<std::string>& done, std::chrono::milliseconds wait) {
  while (auto line = daemon.read_json(wait)) {
    note_completed(*line, done);
    wait = std::chrono::milliseconds(0);
  }
}

void sends(int jobs) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box / "pair");
  pair.accept_automatically();
  marn::test::DaemonProcess& sender = *pair.a().daemon;
  marn::test::DaemonProcess& receiver = *pair.b().daemon;
  std::vector<fs::path> files;
  for (int i = 0; i < jobs; ++i) {
    files.push_back(marn::test::Sandbox::write_pseudo_random(box / "out" / std::to_string(i), kFileBytes, i + 1));
  }
  (void)sender.take_events();
  (void)receiver.take_events();
  const double sender_before = marn::bench::process_cpu_seconds(sender.pid());
  const double receiver_before = marn::bench::process_cpu_seconds(receiver.pid());
  const auto t0 = Clock::now();
  std::set<std::string> sent;
  std::set<std::string> done_sender;
  std::set<std::string> done_receiver;
  for (const fs::path& file : files) {
    const Json answer =
        sender.request("send", Json{{"paths", {file.string()}}, {"device_id", pair.b().device_id}});
    sent.insert(answer["result"].value("transfer_id", ""));
    // The request's wait kept the lines before its answer.
    for (const Json& line : sender.take_events()) note_completed(line, done_sender);
    note_completed(receiver, done_receiver, std::chrono::milliseconds(0));
  }
  const auto asked = Clock::now();
  while ((done_sender.size() < sent.size() || done_receiver.size() < sent.size()) && Clock::now() - t0 < kLimit) {
    note_completed(sender, done_sender, std::chrono::milliseconds(20));
    note_completed(receiver, done_receiver, std::chrono::milliseconds(20));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const double sender_cpu = marn::bench::process_cpu_seconds(sender.pid()) - sender_before;
  const double receiver_cpu = marn::bench::process_cpu_seconds(receiver.pid()) - receiver_before;
  std::printf("%6d sends: asked in %7.2f s, %6zu completed on the sender and %6zu on the receiver in %8.2f s; "
              "CPU s sending daemon %7.2f (%6.2f ms a send), receiving daemon %7.2f (%6.2f ms a send)\n",
              jobs, std::chrono::duration<double>(asked - t0).count(), done_sender.size(), done_receiver.size(), secs,
              sender_cpu, 1000 * sender_cpu / jobs, receiver_cpu, 1000 * receiver_cpu / jobs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_by_one = argc > 1 && std::string(argv[1]) == "sends";
  std::vector<int> counts;
  for (int i = one_by_one ? 2 : 1; i < argc; ++i) counts.push_back(std::stoi(argv[i]));
  if (counts.empty()) counts = {100, 500};
  for (int jobs : counts) one_by_one ? sends(jobs) : burst(jobs);
  return 0;
}
