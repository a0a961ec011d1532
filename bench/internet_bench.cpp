// marn-bench-internet: a queued send to a device in another home network, behind its own
// address translator (tests/support/paired_homes.h; root). In each of 5 rounds two freshly
// paired daemons start apart: the sender queues a folder of 3 MiB and 64 KiB while the
// receiver is stopped, then the receiver starts. Measures from starting the receiver to its
// "transfer_updated" "completed", and, within that, from the receiver's "connecting" (the
// meeting through the service done) to "completed". The queue's look runs every 30 s here,
// so the first figure includes the wait for the next look. Prints the medians and extremes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/paired_homes.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace {

using marn::test::Json;
using marn::test::PairedHomes;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double s_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s median %6.2f s  min %6.2f s  max %6.2f s  (%zu rounds)\n", what, v[v.size() / 2], v.front(),
              v.back(), v.size());
}

}  // namespace

int main() {
  if (auto reason = PairedHomes::missing()) {
    std::fprintf(stderr, "marn-bench-internet: %s\n", reason->c_str());
    return 2;
  }
  std::vector<double> delivered, after_meeting;
  for (int round = 0; round < kRounds; ++round) {
    marn::test::Sandbox box;
    PairedHomes net(box.path(), false);
    (void)box.write("out/album/large.bin", marn::test::patterned_bytes(3 * 1024 * 1024, round));
    (void)box.write("out/album/small.bin", marn::test::patterned_bytes(64 * 1024, round + 1));
    net.start(net.a);
    const std::string id = net.queue_send(box.path() / "out" / "album");

    const Clock::time_point start = Clock::now();
    net.start(net.b);
    if (!net.connect_update(net.b, "connecting")) {
      std::fprintf(stderr, "round %d: the devices did not meet\n", round + 1);
      return 1;
    }
    const Clock::time_point met = Clock::now();
    if (!net.b.daemon->wait_transfer(id, "completed", std::chrono::seconds(60))) {
      std::fprintf(stderr, "round %d: the folder did not arrive\n", round + 1);
      return 1;
    }
    const Clock::time_point done = Clock::now();
    delivered.push_back(s_between(start, done));
    after_meeting.push_back(s_between(met, done));
    std::printf("round %d: %.2f s after the start, %.2f s after the meeting\n", round + 1, delivered.back(),
                after_meeting.back());
  }
  print("receiver started -> folder completed", delivered);
  print("receiver met the sender -> folder completed", after_meeting);
  return 0;
}
