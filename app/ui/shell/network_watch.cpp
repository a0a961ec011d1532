/*
 * Boils the network's state down to one text and reports "path" when a newly built text differs
 * from the last one. Opening a netlink socket comes first, then the baseline, then the logind
 * subscription. After that, each readable event empties the socket and builds the text afresh, so
 * the kernel's messages serve only as a wake-up and their contents are never parsed. Waking from
 * sleep takes a separate way and is reported without any comparison.
 */
#include "app/ui/shell/network_watch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <QSocketNotifier>

namespace marn::ui::shell {

namespace {

// Gives an empty string for a family other than IPv4 and IPv6, such as the link-layer entries
// getifaddrs also lists; signature() leaves those out.
std::string addressText(const sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text.data(), text.size());
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text.data(), text.size());
  } else {
    return {};
  }
  return text.data();
}

// The interfaces that carry default routes, IPv4 and IPv6, as the kernel lists them.
std::string defaultRoutes() {
  std::set<std::string> found;
  std::ifstream v4("/proc/thread-self/net/route");
  std::string line;
  // The first line of the IPv4 table holds column titles. The IPv6 table has none, so its loop
  // starts at once.
  std::getline(v4, line);
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    fields >> name >> destination >> gateway;
    // The suffix keeps the families apart: eth0 with both default routes gives "eth0/4,eth0/6",
    // and losing one of them changes the text.
    if (destination == "00000000") found.insert(name + "/4");
  }
  std::ifstream v6("/proc/thread-self/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, length, rest;
    fields >> destination >> length;
    // The device name is the last column, so the loop overwrites it until the fields run out.
    std::string name;
    while (fields >> rest) name = rest;
    // Prefix length 00 is needed as well as the zero destination, and an entry on loopback does
    // not count as a way out.
    if (destination == std::string(32, '0') && length == "00" && name != "lo") found.insert(name + "/6");
  }
  std::string text;
  for (const std::string& route : found) text += (text.empty() ? "" : ",") + route;
  return text;
}

}  // namespace

NetworkWatch::NetworkWatch(QDBusConnection systemBus) : systemBus_(std::move(systemBus)) {}

NetworkWatch::~NetworkWatch() {
  // The notifier watches the descriptor, so it has to go before the descriptor is closed.
  notifier_.reset();
  if (socket_ >= 0) ::close(socket_);
}

// With an IPv4 default route on eth0, and eth0 and lo running, the result reads
// "satisfied:eth0/4|eth0:A;B;,lo:C;", where A, B and C stand for address texts.
std::string NetworkWatch::signature() {
  // Sorted containers make the text independent of the order in which the kernel lists things;
  // otherwise a mere reordering would count as a change.
  std::map<std::string, std::set<std::string>> running;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_RUNNING)) continue;
      // The entry is made before the address is looked at, so a running interface without
      // addresses still appears, as "eth0:".
      std::set<std::string>& addresses = running[entry->ifa_name];
      if (entry->ifa_addr) {
        if (std::string address = addressText(entry->ifa_addr); !address.empty()) addresses.insert(address);
      }
    }
    freeifaddrs(list);
  }
  const std::string routes = defaultRoutes();
  std::string text = (routes.empty() ? "unsatisfied" : "satisfied:" + routes) + "|";
  bool first = true;
  for (const auto& [name, addresses] : running) {
    text += (first ? "" : ",") + name + ":";
    first = false;
    for (const std::string& address : addresses) text += address + ";";
  }
  return text;
}

void NetworkWatch::start(Report report) {
  if (report_) return;
  report_ = std::move(report);

  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket_ >= 0) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
      connect(notifier_.get(), &QSocketNotifier::activated, this, &NetworkWatch::readable);
    } else {
      ::close(socket_);
      socket_ = -1;
    }
  }
  // Taken after the bind, so a change that comes during the reading is already queued on the
  // socket and gets compared later.
  changed(signature());

  if (systemBus_.isConnected()) {
    systemBus_.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
  }
}

void NetworkWatch::readable() {
  // Everything queued is one change: the burst of link, address and route messages that one
  // change of the network makes is read at once and compared once.
  std::array<char, 8192> buffer{};
  // The loop ends when recv has nothing left or fails. Lost messages do no harm, because the
  // signature is read from the current state.
  while (::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
  }
  changed(signature());
}

void NetworkWatch::changed(std::string now) {
  if (last_ && *last_ != now && report_) report_("path");
  last_ = std::move(now);
}

void NetworkWatch::prepareForSleep(bool sleeping) {
  // logind sends true before the sleep and false after it; only the second is a wake.
  if (!sleeping && report_) report_("wake");
}

}  // namespace marn::ui::shell
