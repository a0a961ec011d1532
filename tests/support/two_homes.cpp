/*
 * Builds two simulated homes and an internet between them from network namespaces, veth pairs and
 * nftables rules, and reads back how much traffic took which way. The constructor makes the
 * namespaces first, then each home's links, addresses, routes and rules, then the counters, and
 * starts the STUN server last, when the address it serves on is in place. A rule file that nft
 * rejects is recorded as a test failure and the set-up goes on. Byte counts are read on demand
 * from named counters in the internet namespace.
 */
#include "tests/support/two_homes.h"

#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/router_network.h"
#include "tests/support/run_command.h"

namespace marn::test {

namespace fs = std::filesystem;

namespace {

void nft_file(const std::string& netns, const fs::path& file, const std::string& rules) {
  // The temporary stream closes at the end of the statement, so the file is complete before nft
  // reads it.
  std::ofstream(file) << rules;
  int status = -1;
  const std::string out = RouterNetwork::in_netns(netns, {"nft", "-f", file.string()}, &status);
  EXPECT_EQ(status, 0) << file.filename() << ": " << out;
}

}  // namespace

TwoHomes::TwoHomes(const fs::path& dir, std::uint16_t service_port, bool symmetric_b)
    : dir_(dir), service_port_(service_port) {
  fs::create_directories(dir_);
  // The process id keeps names apart between test processes running at once.
  const std::string tag = std::to_string(::getpid());
  internet = "marn-net-" + tag;
  a = Home{"marn-lana-" + tag, "marn-gwa-" + tag, "192.168.10.2", "81.2.1.1"};
  b = Home{"marn-lanb-" + tag, "marn-gwb-" + tag, "192.168.20.2", "81.2.2.1"};
  for (const std::string& name : {internet, a.lan, a.router, b.lan, b.router}) {
    (void)ip({"netns", "add", name});
    (void)ip({"-n", name, "link", "set", "lo", "up"});
  }
  (void)ip({"-n", internet, "addr", "add", std::string(kServices) + "/32", "dev", "lo"});
  (void)RouterNetwork::in_netns(internet, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});

  const std::string port = std::to_string(service_port_);
  int index = 0;
  for (Home* home : {&a, &b}) {
    const std::string n = std::to_string(++index);
    const std::string subnet = index == 1 ? "192.168.10." : "192.168.20.";
    const std::string wan_net = "81.2." + n + ".";
    const std::string net_dev = "net" + n;
    (void)ip({"link", "add", "lan0", "netns", home->lan, "type", "veth", "peer", "name", "gw0", "netns", home->router});
    (void)ip({"link", "add", "wan0", "netns", home->router, "type", "veth", "peer", "name", net_dev, "netns", internet});
    (void)ip({"-n", home->lan, "addr", "add", home->host + "/24", "dev", "lan0"});
    (void)ip({"-n", home->router, "addr", "add", subnet + "1/24", "dev", "gw0"});
    (void)ip({"-n", home->router, "addr", "add", home->outside + "/24", "dev", "wan0"});
    (void)ip({"-n", internet, "addr", "add", wan_net + "254/24", "dev", net_dev});
    for (auto [ns, dev] : {std::pair{home->lan, std::string("lan0")}, std::pair{home->router, std::string("gw0")},
                           std::pair{home->router, std::string("wan0")}, std::pair{internet, net_dev}}) {
      (void)ip({"-n", ns, "link", "set", dev, "up"});
    }
    (void)ip({"-n", home->lan, "route", "add", "default", "via", subnet + "1"});
    (void)ip({"-n", home->router, "route", "add", "default", "via", wan_net + "254"});
    (void)RouterNetwork::in_netns(home->router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
    // A home router: outgoing traffic leaves under its one public address, and what arrives
    // unasked is dropped before it could claim a port of the translation.
    const bool symmetric = home == &b && symmetric_b;
    // With "random", masquerade picks a source port at random for each connection, so two
    // destinations as a rule see different ports; without it the source port is kept where it is
    // free.
    nft_file(home->router, dir_ / ("router-" + n + ".nft"),
             "table ip home {\n"
             "  chain input { type filter hook input priority 0; policy accept; "
             "iifname \"wan0\" ct state new drop; }\n"
             "  chain forward { type filter hook forward priority 0; policy accept; "
             "iifname \"wan0\" ct state new drop; }\n"
             "  chain postrouting { type nat hook postrouting priority 100; policy accept; "
             "oifname \"wan0\" masquerade" +
                 std::string(symmetric ? " random" : "") +
                 "; }\n"
                 "}\n");
    // The service as 127.0.0.1 from the computer: the plain-text URL the daemon accepts.
    (void)RouterNetwork::in_netns(home->lan, {"sysctl", "-qw", "net.ipv4.conf.all.route_localnet=1"});
    (void)RouterNetwork::in_netns(home->lan, {"sysctl", "-qw", "net.ipv4.conf.lan0.route_localnet=1"});
    nft_file(home->lan, dir_ / ("lan-" + n + ".nft"),
             "table ip service {\n"
             "  chain output { type nat hook output priority -100; policy accept; "
             "ip daddr 127.0.0.1 tcp dport " +
                 port + " dnat to " + kServices + ":" + port +
                 "; }\n"
                 "  chain postrouting { type nat hook postrouting priority 100; policy accept; "
                 "ip saddr 127.0.0.0/8 oifname \"lan0\" masquerade; }\n"
                 "}\n");
  }
  // Input and output together count both directions of the service's TCP traffic. Traffic to the
  // reflector ends in this namespace and so does not pass the forward chain, which leaves
  // routed_udp to packets passing through.
  nft_file(internet, dir_ / "internet.nft",
           "table inet count {\n"
           "  counter service {}\n"
           "  counter routed_udp {}\n"
           "  chain input { type filter hook input priority 0; policy accept; tcp dport " +
               port +
               " counter name service; }\n"
               "  chain output { type filter hook output priority 0; policy accept; tcp sport " +
               port +
               " counter name service; }\n"
               "  chain forward { type filter hook forward priority 0; policy accept; "
               "meta l4proto udp counter name routed_udp; }\n"
               "}\n");
  turnserver_ = start_stun_server(internet, kServices, dir_);
}

TwoHomes::~TwoHomes() {
  // Goes first because a process still running in a namespace keeps it alive after its name is
  // deleted.
  turnserver_.reset();
  for (const std::string& name : {a.lan, a.router, b.lan, b.router, internet}) {
    (void)run_command({"ip", "netns", "del", name});
  }
}

std::uint64_t TwoHomes::counter(const std::string& name) const {
  const std::string out = RouterNetwork::in_netns(internet, {"nft", "list", "counter", "inet", "count", name});
  std::smatch match;
  // A line such as "packets 3 bytes 180" gives 180; output without a match, as when the command
  // fails, counts as 0.
  if (!std::regex_search(out, match, std::regex("bytes ([0-9]+)"))) return 0;
  return std::stoull(match[1]);
}

std::uint64_t TwoHomes::service_bytes() const { return counter("service"); }
std::uint64_t TwoHomes::routed_udp_bytes() const { return counter("routed_udp"); }

}  // namespace marn::test
