// A real marn-cored behind a real home router (tests/support/router_network.h): port mapping
// switched on gets a mapping that the router's own rule set shows, switched off or after a
// crash it is released; the reflector on the internet side reports the NAT's public address.
// Needs root.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/netns.h"
#include "tests/support/router_network.h"
#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Places the daemon on the LAN side of a router network and checks what it reports against what
// the router itself holds. The fixture builds that network or skips; each test then starts a
// daemon there, takes its port from the ready message and steers it with update_settings. The
// forwards() listing is the evidence from outside the daemon, and port-mapping.json in the data
// folder is the daemon's own note of a mapping, which must outlive a crash for the next start to
// use.
constexpr const char* kLanRouter = RouterNetwork::kLanRouter;
constexpr const char* kLanHost = RouterNetwork::kLanHost;
constexpr const char* kWanRouter = RouterNetwork::kWanRouter;

// The network sits behind a pointer so that it is built only after the checks in SetUp have
// passed. A skip or a fatal failure in SetUp keeps the test body from running, so the bodies may
// use network_ without testing it.
class Router : public testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root; CI runs this as root";
    for (const std::string& program : RouterNetwork::programs()) {
      if (!have_program(program)) GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
    }
    network_ = std::make_unique<RouterNetwork>(box_.path() / "net");
    ASSERT_TRUE(network_->router_answers(10s)) << network_->router_log();
  }

  Sandbox box_;
  // Declared after box_, so it is destroyed first, while the folder it was given still exists. The
  // daemons are local to the test bodies and are gone before both.
  std::unique_ptr<RouterNetwork> network_;
};

// The default "" lets lines without an "event" member, such as answers, go through as no match.
// The && then keeps "data" from being looked up on them.
bool state_is(const Json& line, const char* state) {
  return line.value("event", "") == "port_mapping_changed" && line["data"]["state"] == state;
}

// Switches port mapping on or off and waits for the state that follows. Its event may come
// before the answer, so the events seen are cleared first and then looked at too.
bool switch_to(DaemonProcess& daemon, bool enabled, const char* state, std::chrono::milliseconds limit) {
  (void)daemon.take_events();
  // A refused change returns at once instead of waiting out the limit for an event that would not
  // follow.
  if (daemon.request("update_settings", {{"port_mapping_enabled", enabled}})["ok"] != true) return false;
  return daemon.wait_seen_or_new([state](const Json& line) { return state_is(line, state); }, limit).has_value();
}

TEST_F(Router, MappingIsMadeAtTheRouterAndReleasedWhenSwitchedOff) {
  DaemonProcess daemon(std::vector<std::string>{"--data-dir", (box_ / "data").string(), "--key-store", "file",
                                                "--bind", "0.0.0.0:0"},
                       DaemonProcess::Place{network_->lan, {}});
  const Json ready = daemon.wait_ready();
  const std::uint16_t port = ready["status"]["listen_port"];
  // Even while switched off, the answer names the port that would be mapped.
  const Json off = daemon.request("get_port_mapping")["result"];
  EXPECT_EQ(off["state"], "off") << off.dump();
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["internal_port"], port);

  ASSERT_TRUE(switch_to(daemon, true, "mapped", 15s)) << network_->router_log() << daemon.stderr_text();
  const Json status = daemon.request("get_port_mapping")["result"];
  EXPECT_EQ(status["state"], "mapped") << status.dump();
  EXPECT_EQ(status["protocol"], "pcp") << "the router answers PCP";
  EXPECT_EQ(status["gateway"], kLanRouter);
  // The value has the form address:port. Only the part before the colon is compared, as the
  // external port is the router's to grant.
  const std::string external = status["external_address"];
  EXPECT_EQ(external.substr(0, external.find(':')), kWanRouter);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["last_error"], nullptr);
  EXPECT_TRUE(fs::exists(box_ / "data" / "port-mapping.json"));
  // The router forwards the granted port to the computer's QUIC port.
  const std::string forward = std::string(kLanHost) + ":" + std::to_string(port);
  EXPECT_NE(network_->forwards().find(forward), std::string::npos) << network_->forwards();

  ASSERT_TRUE(switch_to(daemon, false, "off", 10s));
  // The rule is polled for, since the router's listing need not change at the same moment as the
  // daemon's event.
  EXPECT_TRUE(wait_until([&] { return network_->forwards().find(forward) == std::string::npos; }, 5s))
      << network_->forwards();
  EXPECT_FALSE(fs::exists(box_ / "data" / "port-mapping.json"));
}

TEST_F(Router, MappingLeftByAKilledDaemonIsReleasedAtTheNextStart) {
  const std::vector<std::string> args{"--data-dir", (box_ / "data").string(), "--key-store", "file", "--bind",
                                      "0.0.0.0:0"};
  // Kept outside the blocks: it names the first daemon's port, which the second start, again with
  // port 0, need not get.
  std::string forward;
  {
    DaemonProcess daemon(args, DaemonProcess::Place{network_->lan, {}});
    const Json ready = daemon.wait_ready();
    forward = std::string(kLanHost) + ":" + std::to_string(ready["status"]["listen_port"].get<int>());
    ASSERT_TRUE(switch_to(daemon, true, "mapped", 15s));
    // SIGKILL cannot be caught, so the daemon gets no chance to release the mapping or remove its
    // note.
    daemon.signal(SIGKILL);
    (void)daemon.wait_exit();
  }
  // Fatal, because if the rule were already gone, its absence later would prove nothing about the
  // second start.
  ASSERT_NE(network_->forwards().find(forward), std::string::npos) << "the crash left the mapping in place";
  ASSERT_TRUE(fs::exists(box_ / "data" / "port-mapping.json"));
  // Started again with port mapping off: the old mapping is released from the note.
  {
    // The same arguments mean the same data folder, which is how this process finds the note of
    // the killed one.
    DaemonProcess daemon(args, DaemonProcess::Place{network_->lan, {}});
    (void)daemon.wait_ready();
    // Sent once the second daemon is ready. The rule waited for below is still the first daemon's.
    ASSERT_EQ(daemon.request("update_settings", {{"port_mapping_enabled", false}})["ok"], true);
    EXPECT_TRUE(wait_until([&] { return network_->forwards().find(forward) == std::string::npos; }, 5s))
        << network_->forwards();
    EXPECT_TRUE(wait_until([&] { return !fs::exists(box_ / "data" / "port-mapping.json"); }, 5s));
  }
}

TEST_F(Router, ReflectorReportsThePublicSideOfTheRouter) {
  DaemonProcess daemon(std::vector<std::string>{"--data-dir", (box_ / "data").string(), "--key-store", "file",
                                                "--bind", "0.0.0.0:0"},
                       DaemonProcess::Place{network_->lan, {}});
  const Json ready = daemon.wait_ready();
  const std::uint16_t port = ready["status"]["listen_port"];
  // Asked before anything is configured, this must fail as a request rather than report a
  // reflector state.
  const Json unset = daemon.request("get_diagnostics", {{"ask_reflector", true}});
  EXPECT_EQ(unset["ok"], false);
  EXPECT_EQ(unset["error"]["code"], "pairing_service_off") << unset.dump();
  EXPECT_EQ(unset["error"]["message"], "no address reflector is configured, or the pairing service is switched off");

  const Json set = daemon.request(
      "update_settings", {{"pairing_service_enabled", true}, {"reflector_address", RouterNetwork::kReflector}});
  ASSERT_EQ(set["ok"], true) << set.dump();
  // Configuring the reflector does not ask it: without "ask_reflector" the state stays
  // "not_asked".
  EXPECT_EQ(daemon.request("get_diagnostics")["result"]["reflector"]["state"], "not_asked");
  // The answer does not wait for the reflector. It says "asking", and the outcome follows in a
  // "diagnostics_updated" event.
  const Json asking = daemon.request("get_diagnostics", {{"ask_reflector", true}});
  ASSERT_EQ(asking["ok"], true) << asking.dump();
  EXPECT_EQ(asking["result"]["reflector"]["state"], "asking");
  const auto updated = daemon.wait_event("diagnostics_updated", 10s);
  ASSERT_TRUE(updated);
  const Json& reflector = (*updated)["data"]["reflector"];
  EXPECT_EQ(reflector["state"], "answered") << reflector.dump();
  // The router's masquerade keeps a free source port: the public side is its address with ours.
  EXPECT_EQ(reflector["public_address"], std::string(kWanRouter) + ":" + std::to_string(port)) << reflector.dump();
  // The reasons are searched as a list, so the test depends neither on their order nor on there
  // being just one.
  bool nat_detected = false;
  for (const Json& reason : (*updated)["data"]["reasons"]) nat_detected |= reason["code"] == "nat_detected";
  EXPECT_TRUE(nat_detected) << (*updated)["data"]["reasons"].dump();
}

}  // namespace
}  // namespace marn::test
