/*
 * Writes the port-mapping status as JSON through one field table and gives the names of its two
 * enums. The event writer reaches the same codec through its general overload, so the request and
 * the event show the same members.
 */
#include "daemon/core/records/port_mapping.h"

#include <string>

#include "daemon/core/records/record_json.h"

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;
using P = PortMappingStatus;

struct Ipv4Text {
  static json::Outcome write(const std::array<std::uint8_t, 4>& v, const json::WriteContext&, json::Value& out) {
    out = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
    return {};
  }
};

const auto kPortMappingTable = json::table<P>(
    {}, field("state", &P::state), field("enabled", &P::enabled), field("protocol", &P::protocol),
    field_as<json::Optional<Ipv4Text>>("gateway", &P::gateway), field("external_address", &P::external_address),
    field("internal_port", &P::internal_port), field("lifetime_secs", &P::lifetime_secs),
    field("expires_at", &P::expires_at), field("lifetime_remaining_secs", &P::lifetime_remaining_secs),
    field("port_differs", &P::port_differs), field("changed", &P::changed),
    field_as<json::Optional<Error>>("last_error", &P::last_error));
// Guards the table's length only: a new field means raising 12, while a struct member left out of
// the table goes unnoticed.
static_assert(decltype(kPortMappingTable)::size == 12);

}  // namespace

std::string_view name_of(PortMappingState v) { return kPortMappingStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(PortMapProtocol v) { return kPortMapProtocolNames[static_cast<std::size_t>(v)]; }

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::PortMappingStatus>::write(const records::PortMappingStatus& v, const WriteContext& ctx,
                                                 Value& out) {
  return RecordCodec<records::kPortMappingTable>::write(v, ctx, out);
}

}  // namespace marn::json
