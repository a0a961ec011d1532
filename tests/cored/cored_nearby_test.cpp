// Two real marn-cored processes on a local network of their own: two network namespaces
// joined by a veth pair, each with a private system bus and a private avahi-daemon. They find
// each other, one pairs with the other from its nearby list, and a send reaches the other at
// its announced address although the stored one is wrong; a neighbour's flood of hostile
// announcements stays within the daemon's bounds. Needs root (CI runs as root).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/netns.h"
#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

namespace fs = std::filesystem;

// One computer of the network: its namespace, interface, address, bus and responder.
class Host {
public:
  Host(const fs::path& dir, std::string netns, const std::string& interface, const std::string& address,
       bool with_responder)
      : dir_(dir), netns_(std::move(netns)), address_(address) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "dbus.conf") << "<busconfig><type>system</type><listen>unix:path="
                                      << (dir_ / "bus.sock").string()
                                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                                         "<allow own=\"*\"/><allow send_destination=\"*\"/>"
                                         "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::ofstream(dir_ / "avahi.conf") << "[server]\nhost-name=" << netns_ << "\ndomain-name=local\nuse-ipv4=yes\n"
                                       << "use-ipv6=yes\nallow-interfaces=" << interface << "\nenable-dbus=yes\n"
                                       << "[wide-area]\nenable-wide-area=no\n"
                                       << "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    (void)ip({"-n", netns_, "link", "set", "lo", "up"});
    if (!address.empty()) connect(interface, address);
    bus_ = std::make_unique<Background>(
        netns_, std::vector<std::pair<std::string, std::string>>{},
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "dbus.conf").string(), "--nofork",
                                 "--nopidfile"},
        dir_ / "dbus.log");
    EXPECT_TRUE(wait_until([&] { return fs::exists(dir_ / "bus.sock"); }, 5s)) << "no bus in " << netns_;
    if (with_responder) start_responder();
  }

  void start_responder() {
    // The responder's run folder is compiled in: each gets a /run of its own.
    responder_ = std::make_unique<Background>(
        netns_, env(),
        std::vector<std::string>{"unshare", "-m", "--propagation", "private", "sh", "-c",
                                 "mount -t tmpfs marn-run /run && exec avahi-daemon -f \"$0/avahi.conf\" --no-chroot "
                                 "--no-drop-root --no-rlimits",
                                 dir_.string()},
        dir_ / "avahi.log");
    EXPECT_TRUE(wait_until(
        [&] { return Sandbox::read(dir_ / "avahi.log").find("Server startup complete") != std::string::npos; }, 10s))
        << "no responder in " << netns_ << ": " << Sandbox::read(dir_ / "avahi.log");
  }

  // Gives the interface `address` and brings it up: the network comes.
  void connect(const std::string& interface, const std::string& address) {
    address_ = address;
    (void)ip({"-n", netns_, "addr", "add", address + "/24", "dev", interface});
    (void)ip({"-n", netns_, "link", "set", interface, "multicast", "on", "up"});
  }
  // Takes `address` off the interface in place of the one it had.
  void renumber(const std::string& interface, const std::string& address) {
    (void)ip({"-n", netns_, "addr", "del", address_ + "/24", "dev", interface});
    (void)ip({"-n", netns_, "addr", "add", address + "/24", "dev", interface});
    address_ = address;
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "bus.sock").string()}};
  }
  DaemonProcess::Place place() const { return {netns_, env()}; }
  const std::string& address() const { return address_; }

  // What the responder of this host sees of the service type, resolved.
  std::string browse() const {
    return run_command({"ip", "netns", "exec", netns_, "env",
                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "bus.sock").string(), "avahi-browse", "-rpt",
                        "_ondrix-marn._udp"})
        .out;
  }

private:
  fs::path dir_;
  std::string netns_;
  std::string address_;
  std::unique_ptr<Background> bus_;
  std::unique_ptr<Background> responder_;
};

// The two namespaces and their link; removed again, with everything in them, at the end.
class Network {
public:
  // `responder_a`: whether A's responder starts with it; `connected_a`: whether A's interface
  // has its address and is up.
  explicit Network(const fs::path& root, bool responder_a = true, bool connected_a = true) {
    const std::string tag = std::to_string(::getpid());
    names_ = {"marn-a-" + tag, "marn-b-" + tag};
    for (const std::string& name : names_) (void)ip({"netns", "add", name});
    (void)ip({"link", "add", "lan0", "netns", names_[0], "type", "veth", "peer", "name", "lan1", "netns", names_[1]});
    a = std::make_unique<Host>(root / "host-a", names_[0], "lan0", connected_a ? "10.231.0.1" : "", responder_a);
    b = std::make_unique<Host>(root / "host-b", names_[1], "lan1", "10.231.0.2", true);
  }
  ~Network() {
    a.reset();
    b.reset();
    for (const std::string& name : names_) (void)run_command({"ip", "netns", "del", name});
  }

  std::unique_ptr<Host> a;
  std::unique_ptr<Host> b;

private:
  std::vector<std::string> names_;
};

std::unique_ptr<DaemonProcess> start_daemon(const fs::path& data_dir, const Host& host) {
  auto daemon = std::make_unique<DaemonProcess>(
      std::vector<std::string>{"--data-dir", data_dir.string(), "--key-store", "file", "--downloads-dir",
                               (data_dir / "downloads").string(), "--bind", "0.0.0.0:0"},
      host.place());
  return daemon;
}

std::string result_text(const Json& response, const char* key) {
  EXPECT_EQ(response["ok"], true) << response.dump();
  return response["result"].value(key, "");
}

bool lists(const Json& event, const std::string& short_id) {
  if (event.value("event", "") != "nearby_changed") return false;
  for (const Json& device : event["data"]["devices"]) {
    if (device["short_id"] == short_id) return true;
  }
  return false;
}

class Nearby : public testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root; CI runs this as root";
    for (const char* program : {"ip", "unshare", "dbus-daemon", "avahi-daemon", "avahi-browse"}) {
      if (!have_program(program)) GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
    }
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    network_ = std::make_unique<Network>(box_.path(), name != "DiscoveryWaitsForTheResponder",
                                         name != "AnnouncedOnceTheNetworkComesAndAnewWhenRenumbered");
  }

  Sandbox box_;
  std::unique_ptr<Network> network_;
};

TEST_F(Nearby, TwoComputersFindPairAndReachEachOther) {
  fs::create_directories(box_ / "a" / "downloads");
  fs::create_directories(box_ / "b" / "downloads");
  auto a = start_daemon(box_ / "a", *network_->a);
  auto b = start_daemon(box_ / "b", *network_->b);
  const Json ready_a = a->wait_ready();
  const Json ready_b = b->wait_ready();
  const std::string id_a = ready_a["status"]["device_id"];
  const std::string id_b = ready_b["status"]["device_id"];
  const std::string short_b = ready_b["status"]["short_id"];
  const std::uint16_t port_b = ready_b["status"]["listen_port"];
  for (auto [daemon, name] : {std::pair{a.get(), "Alpha"}, std::pair{b.get(), "Beta.Desk"}}) {
    const Json changed = daemon->request("update_settings", {{"lan_visible", true}, {"device_name", name}});
    ASSERT_EQ(changed["ok"], true) << changed.dump();
  }

  // A sees B with its name, its announced address and protocol, and no trusted mark yet.
  auto seen = a->wait_for([&](const Json& line) { return lists(line, short_b); }, 20s);
  ASSERT_TRUE(seen) << "B never showed up in A's nearby list";
  const Json listed = a->request("list_nearby")["result"]["devices"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "Beta.Desk");
  EXPECT_EQ(listed[0]["protocol"], 1);
  EXPECT_EQ(listed[0]["trusted_device_id"], nullptr);
  EXPECT_EQ(listed[0]["addresses"][0], "10.231.0.2:" + std::to_string(port_b));
  const Json status = a->request("get_status")["result"];
  EXPECT_EQ(status["discovery_active"], true);
  EXPECT_EQ(status["discovery_browsing"], true);
  EXPECT_EQ(status["discovery_error"], nullptr);

  // What B announces, as another responder resolves it: the type, the instance name, the
  // host name, the port and exactly the TXT keys "id" and "pv".
  const std::string expected_prefix = "=;lan0;IPv4;Beta\\.Desk\\032\\040" + short_b +
                                      "\\041;_ondrix-marn._udp;local;marn-" + short_b + ".local;10.231.0.2;" +
                                      std::to_string(port_b) + ";";
  std::string line;
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string out = network_->a->browse();
        const std::size_t at = out.find(expected_prefix);
        if (at == std::string::npos) return false;
        line = out.substr(at, out.find('\n', at) - at);
        return true;
      },
      10s))
      << network_->a->browse();
  const std::string txt = line.substr(expected_prefix.size());
  EXPECT_TRUE(txt == "\"pv=1\" \"id=" + short_b + "\"" || txt == "\"id=" + short_b + "\" \"pv=1\"") << line;

  // A pairs with B from its nearby list.
  EXPECT_EQ(b->request("open_pairing")["ok"], true);
  const std::string pairing_a = result_text(a->request("pair_with_nearby", {{"short_id", short_b}}), "pairing_id");
  auto request = b->wait_event("pairing_request");
  ASSERT_TRUE(request);
  const std::string pairing_b = (*request)["data"]["pairing_id"];
  EXPECT_EQ(b->request("approve_pairing", {{"pairing_id", pairing_b}, {"approve", true}})["ok"], true);
  ASSERT_TRUE(a->wait_event("pairing_verify", 20s));
  ASSERT_TRUE(b->wait_event("pairing_verify", 20s));
  EXPECT_EQ(b->request("confirm_pairing", {{"pairing_id", pairing_b}, {"matches", true}})["ok"], true);
  EXPECT_EQ(a->request("confirm_pairing", {{"pairing_id", pairing_a}, {"matches", true}})["ok"], true);
  for (DaemonProcess* side : {a.get(), b.get()}) {
    auto finished = side->wait_event("pairing_finished", 20s);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
  }
  EXPECT_EQ(b->request("set_device_receive_policy", {{"device_id", id_a}, {"policy", "auto"}})["ok"], true);

  // The stored address of B is made wrong; the announced one still reaches it.
  EXPECT_EQ(a->request("set_device_addresses", {{"device_id", id_b}, {"addresses", {"10.231.0.99:9"}}})["ok"], true);
  const std::string file = box_.write("note.txt", "across the namespaces").string();
  const Json sent = a->request("send", {{"paths", {file}}, {"device_id", id_b}, {"queue", false}});
  const std::string transfer = result_text(sent, "transfer_id");
  EXPECT_TRUE(a->wait_transfer(transfer, "completed", 30s));
  EXPECT_TRUE(b->wait_transfer(transfer, "completed", 30s));
  EXPECT_EQ(Sandbox::read(box_ / "b" / "downloads" / "Ondrix Marn" / "note.txt"), "across the namespaces");

  for (DaemonProcess* side : {a.get(), b.get()}) {
    side->close_stdin();
    EXPECT_EQ(side->wait_exit(15s), 0);
  }
}

// GCC names AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7f;
  });
}

// A neighbour announces 360 instances at once, their names and TXT records outside input at its
// worst, while one more instance changes every 100 ms, for 25 s more from the moment the
// responder has announced the burst, however long a busy one takes: the nearby list stays
// within its cap and holds only instances with a proper short id, under names without control
// characters; the daemon's memory stays flat while the flapping goes on; and nothing from the
// network names a file or reaches the log as it came. About 324 of them could be listed, so the
// list fills even when the responder does not resolve a burst that size whole.
TEST_F(Nearby, AFloodOfAnnouncementsStaysWithinItsBounds) {
  auto a = start_daemon(box_ / "a", *network_->a);
  a->wait_ready();
  ASSERT_EQ(a->request("update_settings", {{"lan_visible", true}})["ok"], true);
  const DaemonProcess::Place b = network_->b->place();
  Background flood(b.netns, b.env, {MARN_MDNS_FLOOD_PROGRAM, "360", "250"}, box_ / "flood.log");
  const auto flood_says = [&](std::string_view what) {
    return Sandbox::read(box_ / "flood.log").find(what) != std::string::npos;
  };

  Json listed;
  const auto list = [&] {
    listed = a->request("list_nearby")["result"]["devices"];
    (void)a->take_events();  // each change lists every device: not kept here
    return listed;
  };
  ASSERT_TRUE(wait_until([&] { return flood_says("established 360"); }, 60s)) << Sandbox::read(box_ / "flood.log");
  ASSERT_TRUE(wait_until([&] { return list().size() >= 256; }, 60s)) << "listed only " << listed.size();
  const double rss_full = rss_mib(a->pid());

  ASSERT_TRUE(wait_until([&] { return flood_says("flapped"); }, 60s)) << Sandbox::read(box_ / "flood.log");
  const double rss_flapped = rss_mib(a->pid());
  std::printf("daemon RSS: %.1f MiB with the list full, %.1f MiB after the flapping\n", rss_full, rss_flapped);
  // AddressSanitizer's quarantine keeps what is freed for a while.
  if (!kAddressSanitized) EXPECT_LT(rss_flapped - rss_full, 8.0) << "memory grew while one instance flapped";

  // Full, but for the flapper's place while it is withdrawn.
  list();
  EXPECT_LE(listed.size(), 256u);
  EXPECT_GE(listed.size(), 255u);
  for (const Json& device : listed) {
    const std::string short_id = device["short_id"];
    const std::string name = device["name"];
    EXPECT_TRUE(short_id.starts_with("fl") && short_id.size() == 8) << device.dump();
    EXPECT_FALSE(has_control(name)) << device.dump();
    // The first "id" counts; a protocol version out of range reads as none.
    if (name.starts_with("Flood")) {
      const int i = std::stoi(name.substr(5));
      EXPECT_NE(i % 10, 5) << device.dump();
      EXPECT_EQ(short_id, "fl" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i)) << device.dump();
      EXPECT_EQ(device["protocol"], i % 10 == 2 ? 0 : 1) << device.dump();
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(box_ / "a")) {
    const std::string file = entry.path().filename().string();
    EXPECT_EQ(file.find("Flood"), std::string::npos) << entry.path();
    EXPECT_EQ(file.find("Flapper"), std::string::npos) << entry.path();
  }
  a->close_stdin();
  EXPECT_EQ(a->wait_exit(15s), 0);
  EXPECT_FALSE(has_control(a->stderr_text())) << a->stderr_text();
}

// A's bus runs but its responder does not yet: discovery says it waits, and starts when the
// responder appears.
TEST_F(Nearby, DiscoveryWaitsForTheResponder) {
  auto a = start_daemon(box_ / "a", *network_->a);
  auto b = start_daemon(box_ / "b", *network_->b);
  a->wait_ready();
  const std::string short_b = b->wait_ready()["status"]["short_id"];
  for (DaemonProcess* side : {a.get(), b.get()}) {
    ASSERT_EQ(side->request("update_settings", {{"lan_visible", true}})["ok"], true);
  }
  const Json waiting = a->request("get_status")["result"];
  EXPECT_EQ(waiting["discovery_active"], true);
  EXPECT_EQ(waiting["discovery_browsing"], false);
  EXPECT_EQ(waiting["discovery_error"], "the mDNS service (avahi-daemon) is not running; discovery waits for it");

  network_->a->start_responder();
  ASSERT_TRUE(a->wait_for([&](const Json& line) { return lists(line, short_b); }, 20s));
  const Json running = a->request("get_status")["result"];
  EXPECT_EQ(running["discovery_browsing"], true);
  EXPECT_EQ(running["discovery_error"], nullptr);
  for (DaemonProcess* side : {a.get(), b.get()}) {
    side->close_stdin();
    EXPECT_EQ(side->wait_exit(15s), 0);
  }
}

// A's network comes up only after discovery started (a laptop whose Wi-Fi connects later):
// the status says why nothing is announced, and A is announced once it has an address. When A
// is renumbered, B is told the new address, not the dead one.
TEST_F(Nearby, AnnouncedOnceTheNetworkComesAndAnewWhenRenumbered) {
  auto a = start_daemon(box_ / "a", *network_->a);
  auto b = start_daemon(box_ / "b", *network_->b);
  const Json ready_a = a->wait_ready();
  b->wait_ready();
  const std::string short_a = ready_a["status"]["short_id"];
  const std::string port_a = std::to_string(ready_a["status"]["listen_port"].get<int>());
  for (DaemonProcess* side : {a.get(), b.get()}) {
    ASSERT_EQ(side->request("update_settings", {{"lan_visible", true}})["ok"], true);
  }
  Json status;
  ASSERT_TRUE(wait_until(
      [&] {
        status = a->request("get_status")["result"];
        return !status["discovery_error"].is_null();
      },
      10s))
      << status.dump();
  EXPECT_EQ(status["discovery_announcing"], false);
  EXPECT_EQ(status["discovery_error"],
            "this computer has no network address to announce on the local network yet; discovery announces it when "
            "one comes");

  const auto lists_at = [&](const std::string& address) {
    return [&, address](const Json& line) {
      if (line.value("event", "") != "nearby_changed") return false;
      for (const Json& device : line["data"]["devices"]) {
        if (device["short_id"] == short_a && device["addresses"][0] == address + ":" + port_a) return true;
      }
      return false;
    };
  };
  network_->a->connect("lan0", "10.231.0.1");
  ASSERT_TRUE(b->wait_for(lists_at("10.231.0.1"), 20s)) << "A was never announced once its network came";
  ASSERT_TRUE(wait_until([&] { return a->request("get_status")["result"]["discovery_announcing"] == true; }, 10s));
  EXPECT_EQ(a->request("get_status")["result"]["discovery_error"], nullptr);

  network_->a->renumber("lan0", "10.231.0.3");
  ASSERT_TRUE(b->wait_for(lists_at("10.231.0.3"), 20s)) << "B was never told A's new address";
  for (DaemonProcess* side : {a.get(), b.get()}) {
    side->close_stdin();
    EXPECT_EQ(side->wait_exit(15s), 0);
  }
}

// Without any system bus, discovery cannot even wait for a responder: the status says why and
// the daemon serves on.
TEST(NearbyWithoutResponder, TheStatusSaysWhyAndTheDaemonServesOn) {
  Sandbox box;
  DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"),
                       {.netns = "", .env = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (box / "no-bus").string()}}});
  daemon.wait_ready();
  const Json changed = daemon.request("update_settings", {{"lan_visible", true}});
  ASSERT_EQ(changed["ok"], true) << changed.dump();
  const Json status = daemon.request("get_status")["result"];
  EXPECT_EQ(status["discovery_active"], false);
  EXPECT_EQ(status["discovery_announcing"], false);
  EXPECT_EQ(status["discovery_error"], "the mDNS service is not available: Daemon not running");
  EXPECT_EQ(daemon.request("list_nearby")["result"], Json::parse(R"({"devices":[]})"));
  daemon.close_stdin();
  EXPECT_EQ(daemon.wait_exit(15s), 0);
}

}  // namespace
}  // namespace marn::test
