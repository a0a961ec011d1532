#pragma once
// Discovery on the local network: this computer's announcement, the browse for others and
// the nearby list it builds, and this computer's usable local addresses. What comes from the
// network is outside input: an instance whose TXT record does not hold a proper short id is
// ignored, and the list never holds more than kMaxNearby instances.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/core/diag/address_class.h"
#include "daemon/core/records/status.h"
#include "daemon/platform/mdns.h"

namespace marn::discovery {

inline constexpr std::string_view kServiceType = "_ondrix-marn._udp";
inline constexpr std::string_view kServiceTypeFull = "_ondrix-marn._udp.local.";
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::size_t kMaxNearby = 256;

// The display label of an instance: its name without the type, unescaped, without " (<short
// id>)", without control characters, at most 64 characters; the short id when nothing is left.
std::string instance_label(std::string_view full_name, std::string_view short_id);
// 0 IPv4, 1 IPv6 that is not link-local, 2 link-local IPv6.
int address_rank(const AddrPort& address);
bool is_virtual_interface(std::string_view interface_name);
// This computer's addresses worth announcing: no loopback, link-local or virtual interface,
// each with `port`, IPv4 first.
std::vector<AddrPort> usable_addresses(const std::vector<diag::ListedAddress>& listed, std::uint16_t port);
std::vector<AddrPort> local_addresses(std::uint16_t port);
// "<device name> (<short id>)", the name cut on a character boundary so that the whole fits
// one DNS label (63 bytes).
std::string instance_name(std::string_view device_name, std::string_view short_id);

// A resolved instance as a nearby device; nothing when its TXT "id" is missing, malformed or
// this computer's own.
std::optional<records::NearbyDevice> read_resolved(const mdns::Resolved& resolved, std::string_view own_short_id);

// The browse's view: full instance name to device, at most kMaxNearby entries.
class NearbyMap {
public:
  explicit NearbyMap(std::string own_short_id) : own_(std::move(own_short_id)) {}
  // Whether the list changed in a way to report.
  bool apply(const mdns::BrowseEvent& event);
  // By name, then short id.
  std::vector<records::NearbyDevice> list() const;

private:
  std::string own_;
  std::map<std::string, records::NearbyDevice> entries_;
};

struct Sink {
  std::function<void(std::vector<records::NearbyDevice>)> found;
  std::function<void(const mdns::State&)> state;
};

// What the responder hands to the browse thread. It keeps no history, so that instances that
// change faster than the browse thread reads cost nothing more: the changes of one instance
// since the last take collapse into its latest form, and state reports into the latest one.
// It holds at most one form for each instance the responder follows and one removal for each
// the browse thread was given and has not yet seen go, so twice the responder's cap at most.
class Mailbox {
public:
  void put(mdns::BrowseEvent event);
  void put(mdns::State state);

  struct Taken {
    std::vector<mdns::BrowseEvent> events;  // by instance name
    std::optional<mdns::State> state;
  };
  // Waits until something is there; nothing once closed.
  std::optional<Taken> take();
  // Drops what is there; puts are ignored and takes return nothing from now on.
  void close();

private:
  // Avahi's thread puts, the browse thread takes; a channel would queue every change instead of the latest.
  std::mutex mu_;
  std::condition_variable ready_;
  std::map<std::string, mdns::BrowseEvent> waiting_;  // by full instance name
  std::set<std::string> given_;                       // resolved instances the taker holds
  std::optional<mdns::State> state_;
  bool closed_ = false;
};

struct StartParams {
  std::string short_id;
  std::string device_name;
  std::uint16_t port = 0;
  std::uint32_t protocol = kProtocolVersion;
  bool announce = false;
  bool browse = false;
};

// A running announcement and browse. Reports reach the sink on the thread "marn-mdns-browse",
// one at a time, a burst of changes as one list; none arrives once the destructor has returned.
class Discovery {
public:
  static Expected<std::unique_ptr<Discovery>, std::string> start(const StartParams& params, Sink sink);
  // Withdraws the announcement and ends the browse; blocks briefly.
  ~Discovery();

  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // The announced instance's full name; none when not announcing.
  const std::optional<std::string>& full_name() const { return full_name_; }

private:
  Discovery() = default;

  std::optional<std::string> full_name_;
  std::shared_ptr<Mailbox> mailbox_;
  std::thread thread_;
  std::unique_ptr<mdns::Responder> responder_;
};

}  // namespace marn::discovery
