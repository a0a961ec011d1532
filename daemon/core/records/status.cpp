#include "daemon/core/records/status.h"

#include "daemon/core/records/record_json.h"

namespace marn::records {
namespace {

using namespace form;

const auto kStatusTable = json::table<Status>(
    {.expecting = "struct Status", .short_length = "struct Status"},
    member<Text>("core_version", &Status::core_version),
    member("protocol_version", &Status::protocol_version),
    member<Id>("device_id", &Status::device_id),
    member<Text>("fingerprint", &Status::fingerprint),
    member<Text>("short_id", &Status::short_id),
    member<Text>("device_name", &Status::device_name),
    member<Text>("os", &Status::os),
    member<Text>("key_store", &Status::key_store),
    member("listen_port", &Status::listen_port),
    member<List<Address>>("listen_addresses", &Status::listen_addresses),
    member("lan_visible", &Status::lan_visible),
    member("lan_browse", &Status::lan_browse),
    member("discovery_active", &Status::discovery_active),
    member("discovery_announcing", &Status::discovery_announcing),
    member("discovery_browsing", &Status::discovery_browsing),
    member<Optional<Text>>("discovery_error", &Status::discovery_error),
    member("pairing_open_secs", &Status::pairing_open_secs));
static_assert(decltype(kStatusTable)::size == 17);

const auto kNearbyTable = json::table<NearbyDevice>(
    {.expecting = "struct NearbyDevice", .short_length = "struct NearbyDevice"},
    member<Text>("short_id", &NearbyDevice::short_id),
    member<Text>("name", &NearbyDevice::name),
    member<List<Address>>("addresses", &NearbyDevice::addresses),
    member("protocol", &NearbyDevice::protocol),
    member<Optional<Id>>("trusted_device_id", &NearbyDevice::trusted_device_id));

}  // namespace

std::optional<std::uint64_t> pairing_open_secs(std::optional<std::chrono::steady_clock::time_point> window_end,
                                               std::chrono::steady_clock::time_point now) {
  if (!window_end || *window_end < now) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*window_end - now).count();
  return (static_cast<std::uint64_t>(ms) + 999) / 1000;
}

bool nearby_before(const NearbyDevice& a, const NearbyDevice& b) {
  if (a.name != b.name) return a.name < b.name;
  return a.short_id < b.short_id;
}

json::Value to_json(const Status& status) {
  json::Value out;
  (void)write_record<kStatusTable>(status, {}, out);
  return out;
}

json::Value to_json(const NearbyDevice& device) {
  json::Value out;
  (void)write_record<kNearbyTable>(device, {}, out);
  return out;
}

}  // namespace marn::records
