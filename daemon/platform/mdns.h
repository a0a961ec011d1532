#pragma once
// mDNS service discovery through the system's responder (avahi-daemon, over D-Bus): announce
// one service instance and browse for one service type. The responder runs on a thread of
// its own; the callbacks are called there, one at a time, and must not call back into the
// `Responder`.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/base/expected.h"

namespace marn::mdns {

struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // network order; IPv4 in the first 4 bytes
  std::uint32_t interface_index = 0;  // where it was seen
};

// A TXT item as it came: a key without "=" has no value. Raw bytes, unchecked.
struct TxtItem {
  std::string key;
  std::optional<std::string> value;
};

// One instance as far as it is resolved now, over every interface and protocol it was seen
// on. `full_name` is "<instance, '.' and '\' escaped>.<type>.<domain>.".
struct Resolved {
  std::string full_name;
  std::vector<TxtItem> txt;  // in the order of the record
  std::vector<Address> addresses;
  std::uint16_t port = 0;
};

struct Removed {
  std::string full_name;
};

using BrowseEvent = std::variant<Resolved, Removed>;

struct Announcement {
  std::string instance_name;  // at most 63 bytes
  std::string host_name;      // a single label; ".local" is added
  std::uint16_t port = 0;
  std::vector<TxtItem> txt;
};

// What the responder does now; `problem` says why it does less than asked.
struct State {
  bool announcing = false;
  bool browsing = false;
  std::optional<std::string> problem;

  bool operator==(const State&) const = default;
};

struct Options {
  std::string service_type;  // "_ondrix-marn._udp"
  std::optional<Announcement> announce;
  bool browse = false;
  // Interfaces left out of both, by name; loopback interfaces are always left out.
  std::function<bool(std::string_view)> exclude_interface;
  // Instances and resolutions followed at once; further ones are ignored until some go.
  std::size_t max_instances = 512;
  std::size_t max_resolvers = 1024;
};

struct Callbacks {
  std::function<void(BrowseEvent)> browse;
  std::function<void(State)> state;
};

// `Resolved::full_name` for an instance of `type` (without dots at either end) in "local".
std::string full_name(std::string_view instance, std::string_view type);

class Responder {
public:
  // Connects to the responder. When it does not run but the system bus does, this succeeds
  // and waits for it, reporting the wait through `Callbacks::state`; the announcement and the
  // browse begin when it appears. Fails with a text when even that is not possible.
  static Expected<std::unique_ptr<Responder>, std::string> start(Options options, Callbacks callbacks);

  // Withdraws the announcement, ends the browse and disconnects; no callback runs after it
  // returns. Must not be called from a callback.
  ~Responder();

  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  struct Impl;

private:
  explicit Responder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marn::mdns
