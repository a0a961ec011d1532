/*
 * Builds a home network from three namespaces in a row, joined by two veth pairs, by running the
 * system's own network tools. The constructor goes from the bottom up: namespaces, links,
 * addresses, routes, the rule set, and then the two daemons, which need those interfaces and
 * chains. The queries run a program inside a namespace and hand back or search its text. The
 * destructor stops the daemons first and then deletes the namespaces.
 */
#include "tests/support/router_network.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

namespace marn::test {

namespace fs = std::filesystem;

// Puts the namespace command in front: {"nft", "list"} becomes "ip netns exec <netns> nft list".
// Error text follows all of the output and is not interleaved with it.
std::string RouterNetwork::in_netns(const std::string& netns, std::vector<std::string> argv, int* status) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", netns});
  const CommandResult result = run_command(argv);
  if (status) *status = result.exit_status;
  return result.out + result.err;
}

// The fixed port cannot clash between namespaces, as each has its own ports. The log, pid file and
// database go to `dir`, so servers with different directories do not share them.
std::unique_ptr<Background> start_stun_server(const std::string& netns, const std::string& ip, const fs::path& dir) {
  return std::make_unique<Background>(
      netns, std::vector<std::pair<std::string, std::string>>{},
      std::vector<std::string>{"turnserver", "-n", "--stun-only", "--listening-ip", ip, "--listening-port", "3478",
                               "--no-cli", "--no-tls", "--no-dtls", "--no-software-attribute", "--no-rfc5780",
                               "--response-origin-only-with-rfc5780", "--simple-log", "--log-file",
                               (dir / "turnserver.log").string(), "--pidfile", (dir / "turnserver.pid").string(),
                               "--db", (dir / "turndb").string()},
      dir / "turnserver.out");
}

RouterNetwork::RouterNetwork(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  // The process id keeps test processes that run at the same time apart. Two of these networks in
  // one process would get the same names.
  const std::string tag = std::to_string(::getpid());
  lan = "marn-lan-" + tag;
  router = "marn-gw-" + tag;
  wan = "marn-wan-" + tag;
  // A new namespace starts with its loopback interface down.
  for (const std::string& name : {lan, router, wan}) {
    (void)ip({"netns", "add", name});
    (void)ip({"-n", name, "link", "set", "lo", "up"});
  }
  (void)ip({"link", "add", "lan0", "netns", lan, "type", "veth", "peer", "name", "gw0", "netns", router});
  (void)ip({"link", "add", "wan0", "netns", router, "type", "veth", "peer", "name", "net0", "netns", wan});
  (void)ip({"-n", lan, "addr", "add", std::string(kLanHost) + "/24", "dev", "lan0"});
  (void)ip({"-n", router, "addr", "add", std::string(kLanRouter) + "/24", "dev", "gw0"});
  (void)ip({"-n", router, "addr", "add", std::string(kWanRouter) + "/24", "dev", "wan0"});
  (void)ip({"-n", wan, "addr", "add", std::string(kWanPeer) + "/24", "dev", "net0"});
  // The links must be up before the default route is added below: the kernel refuses a gateway
  // that it cannot reach over a live link.
  for (auto [ns, dev] : {std::pair{lan, "lan0"}, std::pair{router, "gw0"}, std::pair{router, "wan0"},
                         std::pair{wan, "net0"}}) {
    (void)ip({"-n", ns, "link", "set", dev, "up"});
  }
  (void)ip({"-n", lan, "route", "add", "default", "via", kLanRouter});
  (void)in_netns(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
  // miniupnpd adds its forwards to the chains named in its configuration.
  std::ofstream(dir_ / "router.nft")
      << "table inet marn {\n"
         "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
         "  chain miniupnpd { }\n"
         "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
         "  chain prerouting_miniupnpd { }\n"
         "  chain postrouting { type nat hook postrouting priority 100; policy accept; "
         "jump postrouting_miniupnpd; oifname \"wan0\" masquerade; }\n"
         "  chain postrouting_miniupnpd { }\n"
         "}\n";
  int status = -1;
  const std::string out = in_netns(router, {"nft", "-f", (dir_ / "router.nft").string()}, &status);
  // An expectation and not an exception: a rule set that fails to load marks the test as failed,
  // but the construction goes on.
  EXPECT_EQ(status, 0) << out;
  // The table and chain names must match those in router.nft, or the forwards have nowhere to go.
  // The first matching permission decides, so "allow" stands before "deny": a LAN host may ask for
  // port 5000, while port 80 falls through and is denied.
  std::ofstream(dir_ / "miniupnpd.conf") << "ext_ifname=wan0\n"
                                            "listening_ip=gw0\n"
                                            "enable_natpmp=yes\n"
                                            "enable_upnp=no\n"
                                            "secure_mode=yes\n"
                                            "system_uptime=yes\n"
                                            "min_lifetime=120\n"
                                            "max_lifetime=86400\n"
                                            "upnp_table_name=marn\n"
                                            "upnp_nat_table_name=marn\n"
                                            "upnp_forward_chain=miniupnpd\n"
                                            "upnp_nat_chain=prerouting_miniupnpd\n"
                                            "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                            "uuid=7c9c7a3e-5c1b-4a53-8b0e-8d9d2f0e6a11\n"
                                            "allow 1024-65535 192.168.77.0/24 1024-65535\n"
                                            "deny 0-65535 0.0.0.0/0 0-65535\n";
  // With "-d" it stays in the foreground, so the process held here is the daemon itself.
  miniupnpd_ = std::make_unique<Background>(
      router, std::vector<std::pair<std::string, std::string>>{},
      std::vector<std::string>{"miniupnpd", "-d", "-f", (dir_ / "miniupnpd.conf").string(), "-P",
                               (dir_ / "miniupnpd.pid").string()},
      dir_ / "miniupnpd.log");
  // Requests from the LAN host reach it masqueraded, so it sees and reports the router's 81.2.3.1.
  turnserver_ = start_stun_server(wan, kWanPeer, dir_);
}

// The daemons go first, because a process still running in a namespace keeps it alive after its
// name is deleted. The veth pairs vanish with their namespaces.
RouterNetwork::~RouterNetwork() {
  miniupnpd_.reset();
  turnserver_.reset();
  for (const std::string& name : {lan, router, wan}) (void)run_command({"ip", "netns", "del", name});
}

// Asks from the LAN side and looks for the router's public address in the answer, so a daemon that
// runs but does not know its outer address yet counts as not ready.
bool RouterNetwork::router_answers(std::chrono::milliseconds limit) const {
  return wait_until(
      [&] {
        return in_netns(lan, {"natpmpc", "-g", kLanRouter}).find(std::string("Public IP address : ") + kWanRouter) !=
               std::string::npos;
      },
      limit);
}

// Lists only the chain where miniupnpd puts its redirects; without forwards it still prints the
// empty chain.
std::string RouterNetwork::forwards() const {
  return in_netns(router, {"nft", "list", "chain", "inet", "marn", "prerouting_miniupnpd"});
}

std::string RouterNetwork::router_log() const { return Sandbox::read(dir_ / "miniupnpd.log"); }

}  // namespace marn::test
