// marn-bench-pairing: two fresh marn-cored processes on loopback; one opens the pairing
// window, the other is asked to pair with its address. Measures, over 10 rounds, the time from
// writing the "pair_with_address" request to both "pairing_verify" events (the window's side
// approves the request as soon as it is shown), and the part of it after the approval was
// written. Prints the medians and the extremes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace {

using marn::test::DaemonProcess;
using marn::test::Json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

struct Round {
  double to_codes_ms = 0;
  double after_approval_ms = 0;
};

std::optional<Round> one_round(const std::filesystem::path& folder) {
  DaemonProcess window(DaemonProcess::file_store_args(folder / "w"));
  DaemonProcess dialer(DaemonProcess::file_store_args(folder / "d"));
  const Json status = window.wait_ready()["status"];
  dialer.wait_ready();
  window.request("open_pairing");
  const std::string address = "127.0.0.1:" + std::to_string(status["listen_port"].get<int>());

  const Clock::time_point start = Clock::now();
  dialer.request("pair_with_address", Json{{"addresses", {address}}});
  auto request = window.wait_event("pairing_request");
  if (!request) return std::nullopt;
  const Clock::time_point approved = Clock::now();
  window.request("approve_pairing", Json{{"pairing_id", (*request)["data"]["pairing_id"]}, {"approve", true}});
  auto window_code = window.wait_event("pairing_verify");
  auto dialer_code = dialer.wait_event("pairing_verify");
  if (!window_code || !dialer_code) return std::nullopt;
  const Clock::time_point both = Clock::now();
  if ((*window_code)["data"]["code_display"] != (*dialer_code)["data"]["code_display"]) return std::nullopt;
  return Round{ms_between(start, both), ms_between(approved, both)};
}

}  // namespace

int main() {
  std::vector<double> totals;
  std::vector<double> after_approval;
  for (int n = 0; n < kRounds; ++n) {
    marn::test::Sandbox box;
    auto round = one_round(box.path());
    if (!round) {
      std::fprintf(stderr, "round %d: the pairing did not reach both codes\n", n + 1);
      return 1;
    }
    totals.push_back(round->to_codes_ms);
    after_approval.push_back(round->after_approval_ms);
  }
  std::printf("pair_with_address -> both code_display: median_ms=%.1f min_ms=%.1f max_ms=%.1f (rounds=%d)\n",
              median(totals), *std::min_element(totals.begin(), totals.end()),
              *std::max_element(totals.begin(), totals.end()), kRounds);
  std::printf("of which after approve_pairing: median_ms=%.1f\n", median(after_approval));
  return 0;
}
