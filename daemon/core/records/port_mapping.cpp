#include "daemon/core/records/port_mapping.h"

#include <string>

#include "daemon/core/records/record_json.h"

namespace marn::json {
template <> struct Codec<records::PortMappingState> : EnumCodec<records::PortMappingState, records::kPortMappingStateNames> {};
template <> struct Codec<records::PortMapProtocol> : EnumCodec<records::PortMapProtocol, records::kPortMapProtocolNames> {};
}  // namespace marn::json

namespace marn::records {
namespace {

using namespace form;
using P = PortMappingStatus;

struct Ipv4Text {
  static json::Outcome write(const std::array<std::uint8_t, 4>& v, const json::WriteContext&, json::Value& out) {
    out = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
    return {};
  }
};

const auto kPortMappingTable = json::table<P>(
    {.expecting = "struct PortMappingStatus", .short_length = "struct PortMappingStatus"},
    member("state", &P::state),
    member("enabled", &P::enabled),
    member("protocol", &P::protocol),
    member<Optional<Ipv4Text>>("gateway", &P::gateway),
    member<Optional<Address>>("external_address", &P::external_address),
    member("internal_port", &P::internal_port),
    member("lifetime_secs", &P::lifetime_secs),
    member("expires_at", &P::expires_at),
    member("lifetime_remaining_secs", &P::lifetime_remaining_secs),
    member("port_differs", &P::port_differs),
    member("changed", &P::changed),
    member<Optional<Error>>("last_error", &P::last_error));
static_assert(decltype(kPortMappingTable)::size == 12);

}  // namespace

std::string_view name_of(PortMappingState v) { return kPortMappingStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(PortMapProtocol v) { return kPortMapProtocolNames[static_cast<std::size_t>(v)]; }

json::Value to_json(const PortMappingStatus& status) {
  json::Value out;
  (void)write_record<kPortMappingTable>(status, {}, out);
  return out;
}

}  // namespace marn::records
