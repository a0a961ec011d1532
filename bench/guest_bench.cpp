// marn-bench-guest: two fresh marn-cored processes on loopback in a guest session.
// 1. Over 10 rounds, from writing "create_guest_invitation" to the guest's join reaching the
//    host ("pairing_request"), to both verification codes, and to the session ready on both
//    sides after both confirmed (the host approves and both confirm as soon as they can).
//    Prints the medians and the extremes.
// 2. A file of 1 GiB (or the size in MiB given as the first argument) sent host to guest in
//    the session, beside the same file sent between two paired devices, from the send request
//    to "completed" on the sender. Prints MB/s for each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace {

namespace fs = std::filesystem;
using marn::test::DaemonProcess;
using marn::test::Json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;
constexpr auto kTransferLimit = std::chrono::minutes(10);

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

struct Session {
  std::optional<DaemonProcess> host;
  std::optional<DaemonProcess> guest;
  std::string id;
};

struct Round {
  double joined_ms = 0;
  double codes_ms = 0;
  double ready_ms = 0;
};

bool ready_event(const Json& line) {
  return line.value("event", "") == "guest_updated" && line["data"]["session"]["state"] == "ready";
}

// Opens a session between two fresh daemons below `folder`; the times of its steps.
std::optional<Round> open_session(const fs::path& folder, Session& s) {
  s.host.emplace(DaemonProcess::file_store_args(folder / "h"));
  s.guest.emplace(DaemonProcess::file_store_args(folder / "g"));
  s.host->wait_ready();
  s.guest->wait_ready();

  const Clock::time_point start = Clock::now();
  const Json made = s.host->request("create_guest_invitation", Json{{"via", "text"}, {"seconds", 60}});
  const std::string text = made["result"].value("invitation", "");
  const Json joined = s.guest->request("join_guest", Json{{"invitation", text}});
  const std::string joining = joined["result"].value("pairing_id", "");
  auto request = s.host->wait_event("pairing_request", std::chrono::seconds(20));
  if (!request) return std::nullopt;
  const Clock::time_point at_host = Clock::now();
  const Json asked = (*request)["data"]["pairing_id"];
  s.host->request("approve_pairing", Json{{"pairing_id", asked}, {"approve", true}});
  auto host_code = s.host->wait_event("pairing_verify");
  auto guest_code = s.guest->wait_event("pairing_verify");
  if (!host_code || !guest_code) return std::nullopt;
  const Clock::time_point codes = Clock::now();
  s.host->request("confirm_pairing", Json{{"pairing_id", asked}, {"matches", true}});
  s.guest->request("confirm_pairing", Json{{"pairing_id", joining}, {"matches", true}});
  auto host_ready = s.host->wait_for(ready_event);
  auto guest_ready = s.guest->wait_for(ready_event);
  if (!host_ready || !guest_ready) return std::nullopt;
  const Clock::time_point ready = Clock::now();
  s.id = (*host_ready)["data"]["session"]["session_id"];
  return Round{ms_between(start, at_host), ms_between(start, codes), ms_between(start, ready)};
}

void report(const char* what, std::vector<double> v) {
  std::printf("  %-28s median %7.1f ms  (min %7.1f, max %7.1f)\n", what, median(v), *std::min_element(v.begin(), v.end()),
              *std::max_element(v.begin(), v.end()));
}

void session_rounds() {
  std::vector<double> joined, codes, ready;
  for (int i = 0; i < kRounds; ++i) {
    marn::test::Sandbox box;
    Session s;
    auto round = open_session(box.path(), s);
    if (!round) {
      std::fprintf(stderr, "round %d: the session did not open\n", i + 1);
      std::exit(1);
    }
    joined.push_back(round->joined_ms);
    codes.push_back(round->codes_ms);
    ready.push_back(round->ready_ms);
  }
  std::printf("guest session on loopback, %d rounds, from the invitation:\n", kRounds);
  report("joined (request at host)", joined);
  report("both codes shown", codes);
  report("verified, session ready", ready);
}

// MB/s of the send from its request to "completed" on the sender; 0 when it did not complete.
double rate(DaemonProcess& sender, const std::string& transfer_id, std::uint64_t bytes, Clock::time_point start) {
  auto done = sender.wait_transfer(transfer_id, "completed",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kTransferLimit));
  if (!done) return 0;
  return static_cast<double>(bytes) / 1e6 / (ms_between(start, Clock::now()) / 1000);
}

double guest_transfer(const fs::path& file, std::uint64_t bytes) {
  marn::test::Sandbox box;
  Session s;
  if (!open_session(box.path(), s)) return 0;
  const Clock::time_point start = Clock::now();
  const Json sent = s.host->request("guest_send", Json{{"session_id", s.id}, {"paths", {file.string()}}});
  const std::string id = sent["result"].value("transfer_id", "");
  auto offer = s.guest->wait_event("offer_received", std::chrono::seconds(30));
  if (!offer) return 0;
  s.guest->request("respond_offer", Json{{"transfer_id", id}, {"accept", true}, {"destination", (box / "in").string()}});
  return rate(*s.host, id, bytes, start);
}

double paired_transfer(const fs::path& file, std::uint64_t bytes) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  pair.accept_automatically();
  const Clock::time_point start = Clock::now();
  const Json sent = pair.a().daemon->request(
      "send", Json{{"paths", {file.string()}}, {"device_id", pair.b().device_id}, {"queue", false}});
  return rate(*pair.a().daemon, sent["result"].value("transfer_id", ""), bytes, start);
}

}  // namespace

int main(int argc, char** argv) {
  session_rounds();
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t bytes = mib * 1024 * 1024;
  marn::test::Sandbox files;
  const fs::path file = marn::test::Sandbox::write_pseudo_random(files / "big.bin", bytes, 7);
  const double guest = guest_transfer(file, bytes);
  const double paired = paired_transfer(file, bytes);
  std::printf("one file of %llu MiB on loopback, request to completed:\n", static_cast<unsigned long long>(mib));
  std::printf("  guest session   %8.1f MB/s\n", guest);
  std::printf("  paired devices  %8.1f MB/s\n", paired);
  return guest > 0 && paired > 0 ? 0 : 1;
}
