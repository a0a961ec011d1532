// marn-bench-router: one marn-cored behind a home router in network namespaces (miniupnpd over
// nftables answering PCP and NAT-PMP, coturn's turnserver as the reflector; see
// tests/support/router_network.h). Measures, over 20 rounds each, the time from writing the
// "update_settings" request that switches port mapping on to the "port_mapping_changed" event
// with state "mapped", and from writing "get_diagnostics" with "ask_reflector" to the
// "diagnostics_updated" event. Prints the medians and the extremes. Needs root.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/router_network.h"
#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace {

using marn::test::DaemonProcess;
using marn::test::Json;
using marn::test::RouterNetwork;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Averages the two middle values: for 20 rounds those at indexes 10 and 9, for an odd count the
// same one twice. Needs at least one value.
void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-34s median %7.2f ms  min %7.2f ms  max %7.2f ms  (%zu rounds)\n", what,
              (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2, v.front(), v.back(), v.size());
}

// The event's name is tested first, so "data" is looked up only in lines of the event that carries
// the state.
bool is_state(const Json& line, const char* state) {
  return line.value("event", "") == "port_mapping_changed" && line["data"]["state"] == state;
}

}  // namespace

int main() {
  // Exit code 2 means that the machine lacks something the benchmark needs, root or a program; 1
  // means that a step of the run failed.
  if (::geteuid() != 0) {
    std::fprintf(stderr, "marn-bench-router needs root for its network namespaces\n");
    return 2;
  }
  for (const std::string& program : RouterNetwork::programs()) {
    if (!marn::test::have_program(program)) {
      std::fprintf(stderr, "%s is not installed (scripts/setup installs it)\n", program.c_str());
      return 2;
    }
  }
  marn::test::Sandbox box;
  RouterNetwork network(box / "net");
  // Waited for before the daemon starts, so that the first round does not measure the router's own
  // start.
  if (!network.router_answers(std::chrono::seconds(10))) {
    std::fprintf(stderr, "the router does not answer\n");
    return 1;
  }
  // The daemon runs in the network's LAN namespace, behind the router, and binds to a port the
  // system picks on every IPv4 address.
  DaemonProcess daemon(std::vector<std::string>{"--data-dir", (box / "data").string(), "--key-store", "file",
                                                "--bind", "0.0.0.0:0"},
                       DaemonProcess::Place{network.lan, {}});
  daemon.wait_ready();
  std::vector<double> mapped;
  for (int round = 0; round < kRounds; ++round) {
    // The clock starts before the write, so the time covers the daemon's reading of the request as
    // well. The line is written directly and the event awaited, without first waiting for the
    // request's answer.
    const auto start = Clock::now();
    daemon.write_line(R"({"t":"req","id":"on","method":"update_settings","params":{"port_mapping_enabled":true}})");
    if (!daemon.wait_for([](const Json& line) { return is_state(line, "mapped"); }, std::chrono::seconds(10))) {
      std::fprintf(stderr, "no mapping in round %d\n", round);
      return 1;
    }
    mapped.push_back(ms_between(start, Clock::now()));
    // Mapping goes off again between rounds, so that the next switch on has a new mapping to make;
    // waiting for "off" keeps that work out of the next round's time.
    daemon.request("update_settings", {{"port_mapping_enabled", false}});
    daemon.wait_for([](const Json& line) { return is_state(line, "off"); }, std::chrono::seconds(10));
  }
  // Port mapping is off by now, and the reflector's address has to be set before the first
  // question.
  daemon.request("update_settings", {{"pairing_service_enabled", true}, {"reflector_address", RouterNetwork::kReflector}});
  std::vector<double> reflected;
  // Each round first drops the events kept so far, so that an earlier "diagnostics_updated" cannot
  // end its wait early.
  for (int round = 0; round < kRounds; ++round) {
    (void)daemon.take_events();
    const auto start = Clock::now();
    daemon.write_line(R"({"t":"req","id":"ask","method":"get_diagnostics","params":{"ask_reflector":true}})");
    const auto updated = daemon.wait_event("diagnostics_updated", std::chrono::seconds(10));
    // A report with another state than "answered" ends the run, so a failed question never counts
    // as a fast one.
    if (!updated || (*updated)["data"]["reflector"]["state"] != "answered") {
      std::fprintf(stderr, "no answer from the reflector in round %d\n", round);
      return 1;
    }
    reflected.push_back(ms_between(start, Clock::now()));
  }
  // Reached only when no round failed, so both lists hold 20 times.
  print("switch on to \"mapped\"", mapped);
  print("ask_reflector to its report", reflected);
  return 0;
}
