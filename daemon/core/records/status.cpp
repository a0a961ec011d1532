/*
 * Writes the daemon's status and the nearby devices as JSON, each type through a field table given
 * to RecordCodec. Two helpers go with the records: one turns the end of the pairing window into
 * the seconds that Status carries, the other is the comparison that orders a nearby list.
 */
#include "daemon/core/records/status.h"

#include "daemon/core/records/record_json.h"

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;

// The last entry has a write rule of its own: omit_absent leaves the pairing_open_secs key out
// when the member holds no value.
const auto kStatusTable = json::table<Status>(
    {}, field_as<Text>("core_version", &Status::core_version), field("protocol_version", &Status::protocol_version),
    field("device_id", &Status::device_id), field_as<Text>("fingerprint", &Status::fingerprint),
    field_as<Text>("short_id", &Status::short_id), field_as<Text>("device_name", &Status::device_name),
    field_as<Text>("os", &Status::os), field_as<Text>("key_store", &Status::key_store),
    field("listen_port", &Status::listen_port), field("listen_addresses", &Status::listen_addresses),
    field("lan_visible", &Status::lan_visible), field("lan_browse", &Status::lan_browse),
    field("discovery_active", &Status::discovery_active), field("discovery_announcing", &Status::discovery_announcing),
    field("discovery_browsing", &Status::discovery_browsing),
    field_as<json::Optional<Text>>("discovery_error", &Status::discovery_error),
    field("pairing_open_secs", &Status::pairing_open_secs, json::Presence::optional, json::WriteRule::omit_absent));
static_assert(decltype(kStatusTable)::size == 17);

const auto kNearbyTable = json::table<NearbyDevice>(
    {}, field_as<Text>("short_id", &NearbyDevice::short_id), field_as<Text>("name", &NearbyDevice::name),
    field_as<json::List<ShownAddress>>("addresses", &NearbyDevice::addresses), field("protocol", &NearbyDevice::protocol),
    field("trusted_device_id", &NearbyDevice::trusted_device_id));

}  // namespace

std::optional<std::uint64_t> pairing_open_secs(std::optional<std::chrono::steady_clock::time_point> window_end,
                                               std::chrono::steady_clock::time_point now) {
  // An end equal to now passes this test and gives 0, so a present 0 differs from no value. The
  // test also keeps the difference from being negative, which the unsigned cast below relies on.
  if (!window_end || *window_end < now) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*window_end - now).count();
  // Adding 999 rounds up: 1 ms gives 1, 1000 ms gives 1 and 1001 ms gives 2. Less than a whole
  // millisecond was already cut to 0 and stays 0.
  return (static_cast<std::uint64_t>(ms) + 999) / 1000;
}

// A strict order, as std::sort needs: two devices equal in name and short id are before each other
// in neither direction.
bool nearby_before(const NearbyDevice& a, const NearbyDevice& b) {
  if (a.name != b.name) return a.name < b.name;
  return a.short_id < b.short_id;
}

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::Status>::write(const records::Status& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kStatusTable>::write(v, ctx, out);
}

Outcome Codec<records::NearbyDevice>::write(const records::NearbyDevice& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kNearbyTable>::write(v, ctx, out);
}

}  // namespace marn::json
