/*
 * Announces a service on the local network through the Avahi daemon and follows the instances
 * found there, telling the caller through a state and a browse callback. Starting loads the client
 * library, then creates the poll, the client and a netlink watch, and the thread last; from then
 * on the callbacks run on that thread and share the fields of Impl without a lock. A running
 * client leads to the announcement and the browser; browse events create resolvers, and their
 * answers are reported with the addresses of all sightings. Destruction stops the thread before it
 * frees anything.
 */
#include "daemon/platform/mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/watch.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "daemon/platform/late_library.h"
#include "daemon/platform/unique_fd.h"

namespace marn::mdns {
namespace {

// The responder's client library, opened by the first responder: most runs never start
// discovery, and the library brings D-Bus with it.
struct Avahi {
  // decltype takes each signature from the Avahi headers without using the function itself, so no
  // link to the library arises. A field added here must also be bound in avahi_loaded, or it stays
  // null.
  decltype(&::avahi_address_cmp) address_cmp = nullptr;
  decltype(&::avahi_client_errno) client_errno = nullptr;
  decltype(&::avahi_client_free) client_free = nullptr;
  decltype(&::avahi_client_get_state) client_get_state = nullptr;
  decltype(&::avahi_client_new) client_new = nullptr;
  decltype(&::avahi_entry_group_add_address) entry_group_add_address = nullptr;
  decltype(&::avahi_entry_group_add_service_strlst) entry_group_add_service_strlst = nullptr;
  decltype(&::avahi_entry_group_commit) entry_group_commit = nullptr;
  decltype(&::avahi_entry_group_free) entry_group_free = nullptr;
  decltype(&::avahi_entry_group_get_client) entry_group_get_client = nullptr;
  decltype(&::avahi_entry_group_new) entry_group_new = nullptr;
  decltype(&::avahi_entry_group_reset) entry_group_reset = nullptr;
  decltype(&::avahi_service_browser_new) service_browser_new = nullptr;
  decltype(&::avahi_service_resolver_free) service_resolver_free = nullptr;
  decltype(&::avahi_service_resolver_new) service_resolver_new = nullptr;
  decltype(&::avahi_strerror) strerror = nullptr;
  decltype(&::avahi_string_list_add) string_list_add = nullptr;
  decltype(&::avahi_string_list_add_pair) string_list_add_pair = nullptr;
  decltype(&::avahi_string_list_free) string_list_free = nullptr;
  decltype(&::avahi_string_list_get_next) string_list_get_next = nullptr;
  decltype(&::avahi_string_list_get_size) string_list_get_size = nullptr;
  decltype(&::avahi_string_list_get_text) string_list_get_text = nullptr;
  decltype(&::avahi_string_list_reverse) string_list_reverse = nullptr;
  decltype(&::avahi_threaded_poll_free) threaded_poll_free = nullptr;
  decltype(&::avahi_threaded_poll_get) threaded_poll_get = nullptr;
  decltype(&::avahi_threaded_poll_new) threaded_poll_new = nullptr;
  decltype(&::avahi_threaded_poll_start) threaded_poll_start = nullptr;
  decltype(&::avahi_threaded_poll_stop) threaded_poll_stop = nullptr;
};

// Binding stops at the first missing function, and the error then names it, as in "no
// avahi_client_new"; if the library did not open, the loader's text stays. The outcome holds for
// the whole process, so a failed load is not tried again.
const late::Table<Avahi>& avahi_loaded() {
  return late::table<Avahi>("libavahi-client.so.3", [](late::Library& library, Avahi& f) {
// Field and symbol come from one word, so a pointer cannot be bound to the wrong function:
// client_new gives "avahi_client_new".
#define MARN_BIND(name) library.bind(f.name, "avahi_" #name)
    return MARN_BIND(address_cmp) && MARN_BIND(client_errno) && MARN_BIND(client_free) && MARN_BIND(client_get_state) &&
           MARN_BIND(client_new) && MARN_BIND(entry_group_add_address) && MARN_BIND(entry_group_add_service_strlst) &&
           MARN_BIND(entry_group_commit) && MARN_BIND(entry_group_free) && MARN_BIND(entry_group_get_client) &&
           MARN_BIND(entry_group_new) && MARN_BIND(entry_group_reset) && MARN_BIND(service_browser_new) &&
           MARN_BIND(service_resolver_free) && MARN_BIND(service_resolver_new) && MARN_BIND(strerror) &&
           MARN_BIND(string_list_add) && MARN_BIND(string_list_add_pair) && MARN_BIND(string_list_free) &&
           MARN_BIND(string_list_get_next) && MARN_BIND(string_list_get_size) && MARN_BIND(string_list_get_text) &&
           MARN_BIND(string_list_reverse) && MARN_BIND(threaded_poll_free) && MARN_BIND(threaded_poll_get) &&
           MARN_BIND(threaded_poll_new) && MARN_BIND(threaded_poll_start) && MARN_BIND(threaded_poll_stop);
#undef MARN_BIND
  });
}

// Only after a responder started, which needs every function there.
const Avahi& avahi() { return avahi_loaded().functions; }

constexpr std::string_view kNotRunning = "the mDNS service (avahi-daemon) is not running; discovery waits for it";
constexpr std::string_view kNoAddress =
    "this computer has no network address to announce on the local network yet; discovery announces it when one comes";

// `error` is an Avahi error code, not an errno value.
std::string failure_text(std::string_view what, int error) { return std::string(what) + ": " + avahi().strerror(error); }

// getifaddrs lists interfaces by name, so the index is turned into a name first. When the list
// cannot be read, the interface counts as an ordinary one.
bool is_loopback_interface(std::uint32_t index) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(index, name)) return true;  // gone: nothing to keep
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool loopback = false;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (it->ifa_name && std::strcmp(it->ifa_name, name) == 0 && (it->ifa_flags & IFF_LOOPBACK)) loopback = true;
  }
  ::freeifaddrs(list);
  return loopback;
}

// Splits each entry at its first '=' only: "path=a=b" gives the key "path" and the value "a=b".
// "flag" has no value while "flag=" has an empty one, and the two stay distinct.
std::vector<TxtItem> txt_items(AvahiStringList* list) {
  std::vector<TxtItem> out;
  for (AvahiStringList* it = list; it; it = avahi().string_list_get_next(it)) {
    // The size is passed along because a TXT entry may hold NUL bytes.
    const std::string_view item(reinterpret_cast<const char*>(avahi().string_list_get_text(it)),
                                avahi().string_list_get_size(it));
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.push_back({std::string(item), std::nullopt});
    } else {
      out.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
    }
  }
  return out;
}

// The interface index travels with the address because a link-local IPv6 address can't be reached
// without it. A null address or another protocol gives nothing.
std::optional<Address> address_of(const AvahiAddress* a, AvahiIfIndex interface) {
  if (!a) return std::nullopt;
  Address out;
  out.interface_index = static_cast<std::uint32_t>(interface);
  if (a->proto == AVAHI_PROTO_INET) {
    // The bytes stay in network order; an IPv4 address fills only the first four.
    std::memcpy(out.ip.data(), &a->data.ipv4.address, 4);
  } else if (a->proto == AVAHI_PROTO_INET6) {
    out.v6 = true;
    std::memcpy(out.ip.data(), a->data.ipv6.address, 16);
  } else {
    return std::nullopt;
  }
  return out;
}

// One interface this computer announces on.
struct OwnInterface {
  AvahiIfIndex index = 0;
  std::vector<AvahiAddress> addresses;

  // Addresses are compared in list order, so a mere reordering counts as a change and costs one
  // needless rebuild of the announcement.
  bool operator==(const OwnInterface& other) const {
    return index == other.index &&
           std::equal(addresses.begin(), addresses.end(), other.addresses.begin(), other.addresses.end(),
                      [](const AvahiAddress& a, const AvahiAddress& b) { return avahi().address_cmp(&a, &b) == 0; });
  }
};

// getifaddrs gives one entry per address, so entries are gathered by interface name. The map also
// sorts them, which lets two results be compared whatever order the kernel lists the interfaces
// in. An interface without an IPv4 or IPv6 address does not appear.
std::vector<OwnInterface> own_interfaces(const std::function<bool(std::string_view)>& exclude) {
  std::map<std::string, OwnInterface> by_name;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || !it->ifa_name) continue;
    // mDNS works by multicast, so an interface that is down or can't do it is no use, and other
    // computers can't reach a loopback address.
    if (!(it->ifa_flags & IFF_UP) || !(it->ifa_flags & IFF_MULTICAST) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    if (exclude && exclude(it->ifa_name)) continue;
    AvahiAddress address{};
    if (it->ifa_addr->sa_family == AF_INET) {
      address.proto = AVAHI_PROTO_INET;
      std::memcpy(&address.data.ipv4.address, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      address.proto = AVAHI_PROTO_INET6;
      std::memcpy(address.data.ipv6.address, &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    OwnInterface& own = by_name[it->ifa_name];
    // Gives 0 when the interface vanished since the list was taken; the loop below leaves such an
    // entry out.
    own.index = static_cast<AvahiIfIndex>(::if_nametoindex(it->ifa_name));
    own.addresses.push_back(address);
  }
  ::freeifaddrs(list);
  std::vector<OwnInterface> out;
  for (auto& [name, own] : by_name) {
    if (own.index > 0) out.push_back(std::move(own));
  }
  return out;
}

// Tells of every change of this computer's interfaces and addresses; none when the kernel
// refuses (the announcement then stays as it was first built).
fsx::UniqueFd address_watch() {
  // Non-blocking, because on_address_change reads until nothing is left and would otherwise hang
  // the poll thread.
  fsx::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return {};
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Links are watched besides addresses, since an interface that goes up or down changes the
  // result of own_interfaces too.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
  return fd;
}

// Dots and backslashes are escaped in the instance only, as it is a single label, while the dots
// in type and domain separate labels. "Living.Room", "_x._tcp" and "local" give
// "Living\.Room._x._tcp.local.".
std::string joined_name(std::string_view instance, std::string_view type, std::string_view domain) {
  std::string out;
  for (char c : instance) {
    if (c == '.' || c == '\\') out += '\\';
    out += c;
  }
  out += '.';
  out += type;
  out += '.';
  out += domain;
  // A domain that already ends in a dot does not get a second one.
  if (!out.ends_with('.')) out += '.';
  return out;
}

}  // namespace

// Has the same form as the names in the browse events, so the two can be compared as strings.
std::string full_name(std::string_view instance, std::string_view type) { return joined_name(instance, type, "local"); }

// Its address is the `data` pointer of every Avahi callback, so it must not move or go away before
// the client and the watch are freed.
struct Responder::Impl {
  Options options;
  Callbacks callbacks;
  // Poll, client and watch are freed explicitly. The group, the browser and the resolvers belong
  // to the client and go with it, so their pointers must be cleared whenever the client is freed.
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  State state;
  fsx::UniqueFd watch_fd;
  AvahiWatch* watch = nullptr;
  // What `group` announces on; rebuilt when this computer's addresses no longer match it.
  std::vector<OwnInterface> announced;

  // One sighting of an instance: on one interface, over one protocol.
  struct Sighting {
    // Not null once the sighting is in the map: on_browse adds an entry only after the resolver
    // was created.
    AvahiServiceResolver* resolver = nullptr;
    std::optional<Address> address;
    bool resolved = false;
  };
  struct Instance {
    std::map<std::pair<AvahiIfIndex, AvahiProtocol>, Sighting> sightings;
  };
  std::map<std::string, Instance> instances;  // by full name
  // Equals the number of sightings over all instances; on_browse holds it to max_resolvers.
  std::size_t resolvers = 0;

  // An update that changes nothing is dropped here, so callers may set the same state repeatedly
  // without waking the receiver.
  void set_state(State next) {
    if (next == state) return;
    state = next;
    if (callbacks.state) callbacks.state(state);
  }
  // Works on a copy of the state so that the announcing and browsing flags stay as they are;
  // nullopt clears the problem.
  void set_problem(std::optional<std::string> problem) {
    State next = state;
    next.problem = std::move(problem);
    set_state(std::move(next));
  }

  // Forgets every object of `client` (freed with it, or about to be) and every instance seen.
  void forget_all() {
    group = nullptr;
    announced.clear();
    browser = nullptr;
    resolvers = 0;
    std::map<std::string, Instance> gone;
    // Emptied before the callbacks run, so the map no longer holds an instance whose removal is
    // being told.
    gone.swap(instances);
    for (const auto& entry : gone) {
      // Sent for instances that never resolved too, so a Removed may come without an earlier
      // Resolved.
      if (callbacks.browse) callbacks.browse(Removed{entry.first});
    }
    State next = state;
    next.announcing = false;
    next.browsing = false;
    set_state(std::move(next));
  }

  void begin(AvahiClient* c) {
    // Taken from the callback because this can run inside client_new, before its caller has stored
    // the result.
    client = c;
    // After the responder renamed itself the group is empty: always built anew here.
    if (options.announce) announce(c, own_interfaces(options.exclude_interface));
    // The browser survives a rename of the responder, so a second running state must not create
    // another one.
    if (options.browse && !browser) {
      browser = avahi().service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, options.service_type.c_str(), nullptr,
                                          static_cast<AvahiLookupFlags>(0), &Impl::on_browse, this);
      if (!browser) {
        set_problem(failure_text("browsing the local network", avahi().client_errno(c)));
        return;
      }
      State next = state;
      next.browsing = true;
      set_state(std::move(next));
    }
  }

  // Builds the announcement on `interfaces` in place of the one there was, so that a peer
  // never resolves an address this computer no longer has.
  void announce(AvahiClient* c, std::vector<OwnInterface> interfaces) {
    // Callers check that options.announce is set before they come here.
    const Announcement& a = *options.announce;
    if (group) avahi().entry_group_free(group);
    group = nullptr;
    // Stored before anything can fail. If the group can't be created, `group` stays null, and
    // on_address_change tries again at the next change even when the addresses are the same.
    announced = std::move(interfaces);
    if (announced.empty()) {
      State next = state;
      next.announcing = false;
      next.problem = std::string(kNoAddress);
      set_state(std::move(next));
      return;
    }
    group = avahi().entry_group_new(c, &Impl::on_group, this);
    if (!group) {
      set_problem(failure_text("announcing on the local network", avahi().client_errno(c)));
      return;
    }
    // A service entry points at a host name, so the name "desk" becomes "desk.local" and the loop
    // below publishes its addresses along with the service.
    const std::string host = a.host_name + ".local";
    AvahiStringList* txt = nullptr;
    for (const TxtItem& item : a.txt) {
      // Each call puts its item in front and returns the new head, starting from null as the empty
      // list. Items a, b, c thus end up as c, b, a, and the reversal below restores the given
      // order.
      txt = item.value ? avahi().string_list_add_pair(txt, item.key.c_str(), item.value->c_str())
                       : avahi().string_list_add(txt, item.key.c_str());
    }
    txt = avahi().string_list_reverse(txt);
    bool any = false;
    for (const OwnInterface& own : announced) {
      for (const AvahiAddress& address : own.addresses) {
        // The responder keeps the reverse entry of each address for its own host name.
        (void)avahi().entry_group_add_address(group, own.index, address.proto, AVAHI_PUBLISH_NO_REVERSE, host.c_str(),
                                            &address);
      }
      // One list of TXT entries serves all interfaces and is freed after the loop. An interface
      // that is refused doesn't stop the others; the announcement fails only when none was
      // accepted.
      if (avahi().entry_group_add_service_strlst(group, own.index, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                                               a.instance_name.c_str(), options.service_type.c_str(), nullptr,
                                               host.c_str(), a.port, txt) == AVAHI_OK) {
        any = true;
      }
    }
    avahi().string_list_free(txt);
    if (!any) {
      set_problem(failure_text("announcing on the local network", avahi().client_errno(c)));
      return;
    }
    // Success here only means that the request was taken. `announcing` turns true later, when
    // on_group hears that the group is established.
    if (const int error = avahi().entry_group_commit(group); error != AVAHI_OK) {
      set_problem(failure_text("announcing on the local network", error));
    }
  }

  // An instance lasts as long as one sighting of it is left. Seen on two interfaces, it loses the
  // first silently, and only the loss of the second sends Removed. Names or keys that on_browse
  // passed over aren't found and are ignored.
  void drop_sighting(const std::string& name, const std::pair<AvahiIfIndex, AvahiProtocol>& key) {
    auto found = instances.find(name);
    if (found == instances.end()) return;
    auto sighting = found->second.sightings.find(key);
    if (sighting == found->second.sightings.end()) return;
    avahi().service_resolver_free(sighting->second.resolver);
    --resolvers;
    found->second.sightings.erase(sighting);
    if (found->second.sightings.empty()) {
      instances.erase(found);
      // `name` must not refer to the key inside `instances`, which the erase has just destroyed;
      // on_browse passes a string of its own.
      if (callbacks.browse) callbacks.browse(Removed{name});
    }
  }

  // Port and TXT items come from the newest answer, the addresses from every sighting resolved so
  // far. An instance answered on IPv4 and then on IPv6 gives two events, the first with one
  // address and the second with both.
  void report(const std::string& name, std::uint16_t port, std::vector<TxtItem> txt) {
    auto found = instances.find(name);
    if (found == instances.end() || !callbacks.browse) return;
    Resolved event{name, std::move(txt), {}, port};
    for (const auto& [key, sighting] : found->second.sightings) {
      if (sighting.resolved && sighting.address) event.addresses.push_back(*sighting.address);
    }
    callbacks.browse(std::move(event));
  }

  static void on_client(AvahiClient* c, AvahiClientState s, void* data) {
    auto* self = static_cast<Impl*>(data);
    switch (s) {
      case AVAHI_CLIENT_S_RUNNING:
        // Cleared before begin, so that a problem met while announcing or browsing is not wiped
        // out.
        self->set_problem(std::nullopt);
        self->begin(c);
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The responder's own host name is changing; the announcement waits for it.
        if (self->group) avahi().entry_group_reset(self->group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        // As in begin, this may run before client_new has returned.
        self->client = c;
        self->forget_all();
        self->set_problem(std::string(kNotRunning));
        break;
      case AVAHI_CLIENT_FAILURE: {
        const int error = avahi().client_errno(c);
        // The pointers are dropped first, because freeing the client frees the objects behind
        // them.
        self->forget_all();
        avahi().client_free(c);
        self->client = nullptr;
        // The responder went away: wait for it to come back.
        int again = 0;
        // With AVAHI_CLIENT_NO_FAIL the new client waits for an absent daemon instead of failing.
        // on_client can run again inside this call and set up everything, so nothing after it may
        // reset the state.
        self->client =
            avahi().client_new(avahi().threaded_poll_get(self->poll), AVAHI_CLIENT_NO_FAIL, &Impl::on_client, self, &again);
        if (!self->client) {
          // The newer error is preferred; the old client's one is used when the new attempt gave
          // none.
          self->set_problem(failure_text("the mDNS service failed", again ? again : error));
        } else if (avahi().client_get_state(self->client) != AVAHI_CLIENT_S_RUNNING) {
          self->set_problem(std::string(kNotRunning));
        }
        break;
      }
    }
  }

  // The kernel told of a change of interfaces or addresses: drained, then the announcement is
  // rebuilt when what it should hold differs from what it holds.
  static void on_address_change(AvahiWatch*, int fd, AvahiWatchEvent, void* data) {
    auto* self = static_cast<Impl*>(data);
    char buffer[8192];
    // The messages are not parsed, since own_interfaces reads the whole present state anyway.
    // Emptying the socket turns a burst of changes into one comparison and ends when recv has
    // nothing more to give.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    // Nothing is lost by returning here: once the client runs, begin reads the interfaces afresh.
    if (!self->options.announce || !self->client || avahi().client_get_state(self->client) != AVAHI_CLIENT_S_RUNNING) {
      return;
    }
    std::vector<OwnInterface> now = own_interfaces(self->options.exclude_interface);
    if (now == self->announced && (self->group || now.empty())) return;
    self->announce(self->client, std::move(now));
  }

  static void on_group(AvahiEntryGroup* g, AvahiEntryGroupState s, void* data) {
    auto* self = static_cast<Impl*>(data);
    // An event of a group that is no longer the current one must not change the state of its
    // successor.
    if (g != self->group) return;
    State next = self->state;
    switch (s) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        next.announcing = true;
        next.problem.reset();
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        next.announcing = false;
        next.problem = "another computer on the local network announces the same name";
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        next.announcing = false;
        next.problem =
            failure_text("announcing on the local network", avahi().client_errno(avahi().entry_group_get_client(g)));
        break;
      // The uncommitted and registering states are only steps on the way, so the last known result
      // stays.
      default: return;
    }
    self->set_state(std::move(next));
  }

  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (event == AVAHI_BROWSER_FAILURE) {
      State next = self->state;
      next.browsing = false;
      next.problem = failure_text("browsing the local network", avahi().client_errno(self->client));
      self->set_state(std::move(next));
      return;
    }
    // The remaining events only tell how far the browsing has come and name no instance.
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    if (!name || !type || !domain || interface < 0) return;
    const std::string full = joined_name(name, type, domain);
    const std::pair key{interface, protocol};
    // Handled before the filters below: the interface may already be gone, and if_indextoname
    // would then fail and leave the sighting behind.
    if (event == AVAHI_BROWSER_REMOVE) {
      self->drop_sighting(full, key);
      return;
    }
    char interface_name[IF_NAMESIZE] = {};
    if (!::if_indextoname(static_cast<unsigned>(interface), interface_name)) return;
    if (is_loopback_interface(static_cast<std::uint32_t>(interface))) return;
    if (self->options.exclude_interface && self->options.exclude_interface(interface_name)) return;
    auto found = self->instances.find(full);
    // The limit holds for new instances only; a known one may still gain sightings when the map is
    // full. With max_instances 2 and two known, a third name is passed over.
    if (found == self->instances.end() && self->instances.size() >= self->options.max_instances) return;
    // A second resolver for the same key would overwrite the pointer to the first and upset the
    // count.
    if (found != self->instances.end() && found->second.sightings.contains(key)) return;
    if (self->resolvers >= self->options.max_resolvers) return;
    // The last protocol asks for an address of the family the instance was seen over, so IPv4 and
    // IPv6 sightings each bring their own.
    AvahiServiceResolver* resolver =
        avahi().service_resolver_new(self->client, interface, protocol, name, type, domain, protocol,
                                   static_cast<AvahiLookupFlags>(0), &Impl::on_resolve, self);
    if (!resolver) return;
    ++self->resolvers;
    // Creates the instance with its first sighting, so none exists without one.
    self->instances[full].sightings[key].resolver = resolver;
  }

  static void on_resolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain, const char*,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                         void* data) {
    auto* self = static_cast<Impl*>(data);
    // A failed resolution stays in place: the responder goes on following the instance.
    if (event != AVAHI_RESOLVER_FOUND || !name || !type || !domain) return;
    const std::string full = joined_name(name, type, domain);
    // Only looked up, never created: an answer for a sighting already dropped has no effect.
    auto found = self->instances.find(full);
    if (found == self->instances.end()) return;
    auto sighting = found->second.sightings.find({interface, protocol});
    if (sighting == found->second.sightings.end()) return;
    // Each new answer overwrites the earlier address, so a peer that changes its address does not
    // keep the old one in later reports.
    sighting->second.address = address_of(address, interface);
    sighting->second.resolved = true;
    self->report(full, port, txt_items(txt));
  }
};

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Expected<std::unique_ptr<Responder>, std::string> Responder::start(Options options, Callbacks callbacks) {
  // Must come before any use of avahi(), whose function pointers may be null after a failed load.
  if (const std::string& missing = avahi_loaded().error; !missing.empty()) {
    return "the mDNS service is not available: " + missing;
  }
  // On the heap before the client exists, because client_new keeps the raw pointer and may already
  // call back with it.
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->callbacks = std::move(callbacks);
  impl->poll = avahi().threaded_poll_new();
  if (!impl->poll) return std::string("the mDNS service is not available: out of memory");
  int error = 0;
  // Until the thread runs, the callbacks come on this one.
  impl->client =
      avahi().client_new(avahi().threaded_poll_get(impl->poll), AVAHI_CLIENT_NO_FAIL, &Impl::on_client, impl.get(), &error);
  // A daemon that isn't running does not end up here: the client then waits, and the state tells
  // of it.
  if (!impl->client) {
    avahi().threaded_poll_free(impl->poll);
    return failure_text("the mDNS service is not available", error);
  }
  // Browsing alone does not depend on this computer's own addresses, so it needs no watch.
  if (impl->options.announce) {
    impl->watch_fd = address_watch();
    if (impl->watch_fd) {
      const AvahiPoll* api = avahi().threaded_poll_get(impl->poll);
      // The watch hangs on the same poll as the client, so address changes and Avahi events come
      // one after the other on one thread.
      impl->watch = api->watch_new(api, impl->watch_fd.get(), AVAHI_WATCH_IN, &Impl::on_address_change, impl.get());
    }
  }
  // Started last, so the setup above needs no lock.
  if (avahi().threaded_poll_start(impl->poll) < 0) {
    if (impl->watch) avahi().threaded_poll_get(impl->poll)->watch_free(impl->watch);
    avahi().client_free(impl->client);
    avahi().threaded_poll_free(impl->poll);
    return std::string("the mDNS service is not available: its thread did not start");
  }
  return std::unique_ptr<Responder>(new Responder(std::move(impl)));
}

// Must not run from within one of the callbacks, because the poll can't be stopped from its own
// thread.
Responder::~Responder() {
  if (!impl_) return;
  // Waits for the thread to end, so no callback can touch Impl while it is taken apart below.
  avahi().threaded_poll_stop(impl_->poll);
  // Frees the announcement, the browse and every resolution with it; the responder then
  // withdraws what was announced.
  if (impl_->client) avahi().client_free(impl_->client);
  if (impl_->watch) avahi().threaded_poll_get(impl_->poll)->watch_free(impl_->watch);
  // Comes last, since the client and the watch are both registered with this poll.
  avahi().threaded_poll_free(impl_->poll);
}

}  // namespace marn::mdns
