#pragma once
// The daemon's status and the devices that local-network discovery sees, as the application
// reads them ("get_status", "list_nearby" and their events).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/json_codec.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/version.h"

namespace marn::records {

struct Status {
  std::string core_version{kCoreVersion};
  std::uint32_t protocol_version = kProtocolVersion;
  DeviceId device_id;
  std::string fingerprint;
  std::string short_id;
  std::string device_name;
  std::string os;
  std::string key_store;  // the key store's backend name
  std::uint16_t listen_port = 0;
  std::vector<AddrPort> listen_addresses;
  bool lan_visible = false;
  bool lan_browse = false;  // the setting, or lan_visible when it is unset
  bool discovery_active = false;
  bool discovery_announcing = false;
  bool discovery_browsing = false;
  std::optional<std::string> discovery_error;
  std::optional<std::uint64_t> pairing_open_secs;

  bool operator==(const Status&) const = default;
};

// Seconds left in the pairing window: whole milliseconds first, then divided by 1000 rounding
// up; nothing when no window is open or its end has passed.
std::optional<std::uint64_t> pairing_open_secs(std::optional<std::chrono::steady_clock::time_point> window_end,
                                               std::chrono::steady_clock::time_point now);

struct NearbyDevice {
  std::string short_id;
  std::string name;
  std::vector<AddrPort> addresses;
  std::uint32_t protocol = 0;
  std::optional<DeviceId> trusted_device_id;  // the first paired device with this short id

  bool operator==(const NearbyDevice&) const = default;
};

// The order of a nearby list: by name, then short id, bytewise.
bool nearby_before(const NearbyDevice& a, const NearbyDevice& b);

}  // namespace marn::records

namespace marn::json {

// Written only, in the form the application reads; never fails (every text is made valid).
template <>
struct Codec<records::Status> {
  static Outcome write(const records::Status& v, const WriteContext& ctx, Value& out);
};
template <>
struct Codec<records::NearbyDevice> {
  static Outcome write(const records::NearbyDevice& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
