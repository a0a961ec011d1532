// marn-bench-code-pairing-cored: two fresh marn-cored processes and the test pairing service on
// loopback; one creates a pairing code, the other types it as soon as it is shown. Measures,
// over 10 rounds, the time from the "pairing_code" event to both "pairing_verify" events (the
// inviter approves the request as soon as it is shown), and on to both "pairing_finished"
// once both confirm at once. Prints the medians and the extremes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/pairing_service.h"
#include "tests/support/sandbox.h"

namespace {

using marn::test::DaemonProcess;
using marn::test::Json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;

struct Round {
  double to_codes_ms = 0;
  double to_stored_ms = 0;
};

std::optional<Round> one_round(const std::filesystem::path& folder, const std::string& url) {
  DaemonProcess inviter(DaemonProcess::file_store_args(folder / "i"));
  DaemonProcess joiner(DaemonProcess::file_store_args(folder / "j"));
  inviter.wait_ready();
  joiner.wait_ready();
  for (DaemonProcess* side : {&inviter, &joiner}) {
    side->request("update_settings", Json{{"pairing_service_enabled", true}, {"pairing_service_url", url}});
  }
  inviter.request("create_pairing_code");
  auto shown = inviter.wait_event("pairing_code");
  if (!shown) return std::nullopt;
  const Clock::time_point start = Clock::now();
  const Json joined = joiner.request("pair_with_code", Json{{"code", (*shown)["data"]["code"]}});
  auto request = inviter.wait_event("pairing_request", std::chrono::seconds(20));
  if (!request) return std::nullopt;
  const Json inviter_id = (*request)["data"]["pairing_id"];
  inviter.request("approve_pairing", Json{{"pairing_id", inviter_id}, {"approve", true}});
  auto inviter_code = inviter.wait_event("pairing_verify");
  auto joiner_code = joiner.wait_event("pairing_verify");
  if (!inviter_code || !joiner_code) return std::nullopt;
  const Clock::time_point codes = Clock::now();
  if ((*inviter_code)["data"]["code_display"] != (*joiner_code)["data"]["code_display"]) return std::nullopt;
  inviter.request("confirm_pairing", Json{{"pairing_id", inviter_id}, {"matches", true}});
  joiner.request("confirm_pairing", Json{{"pairing_id", joined["result"]["pairing_id"]}, {"matches", true}});
  for (DaemonProcess* side : {&inviter, &joiner}) {
    auto finished = side->wait_event("pairing_finished");
    if (!finished || (*finished)["data"]["ok"] != true) return std::nullopt;
  }
  const Clock::time_point stored = Clock::now();
  return Round{std::chrono::duration<double, std::milli>(codes - start).count(),
               std::chrono::duration<double, std::milli>(stored - start).count()};
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s: median_ms=%.1f min_ms=%.1f max_ms=%.1f (rounds=%zu)\n", what,
              (ms[ms.size() / 2] + ms[(ms.size() - 1) / 2]) / 2, ms.front(), ms.back(), ms.size());
}

}  // namespace

int main() {
  marn::test::PairingService service;
  std::vector<double> to_codes;
  std::vector<double> to_stored;
  for (int n = 0; n < kRounds; ++n) {
    marn::test::Sandbox box;
    auto round = one_round(box.path(), service.url());
    if (!round) {
      std::fprintf(stderr, "round %d: the code pairing did not reach both codes\n", n + 1);
      return 1;
    }
    to_codes.push_back(round->to_codes_ms);
    to_stored.push_back(round->to_stored_ms);
  }
  report("pairing_code shown -> both pairing_verify", to_codes);
  report("pairing_code shown -> both pairing_finished (confirmed at once)", to_stored);
  return 0;
}
