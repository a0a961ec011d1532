/*
 * Holds the status record, its two enums with their names, and the codecs that write them. The
 * enum codecs are defined here in full, so a file that includes this one can write those enums in
 * its own tables, while the record's codec is only declared.
 */
#pragma once
// The router port-mapping status as "get_port_mapping" and "port_mapping_changed" show it.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/base/json_fields.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"

namespace marn::records {

// The values index the array below, so both must change together: mapped is 2 and gives the third
// name. The array's size rejects a surplus name, but a missing one would leave an empty last
// entry.
enum class PortMappingState : std::uint8_t { off, asking, mapped, unsupported, behind_another_nat, failed };
inline constexpr std::array<std::string_view, 6> kPortMappingStateNames = {
    "off", "asking", "mapped", "unsupported", "behind_another_nat", "failed"};

enum class PortMapProtocol : std::uint8_t { pcp, nat_pmp };
inline constexpr std::array<std::string_view, 2> kPortMapProtocolNames = {"pcp", "nat_pmp"};

std::string_view name_of(PortMappingState v);
std::string_view name_of(PortMapProtocol v);

// A default status reads as off and disabled, with port 0 and every optional empty.
struct PortMappingStatus {
  PortMappingState state = PortMappingState::off;
  bool enabled = false;
  std::optional<PortMapProtocol> protocol;
  std::optional<std::array<std::uint8_t, 4>> gateway;  // IPv4, written dotted
  std::optional<AddrPort> external_address;
  std::uint16_t internal_port = 0;
  std::optional<std::uint32_t> lifetime_secs;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::uint64_t> lifetime_remaining_secs;
  bool port_differs = false;
  bool changed = false;
  std::optional<MarnError> last_error;

  // Compares every member, so two statuses that differ only in lifetime_remaining_secs are
  // unequal.
  bool operator==(const PortMappingStatus&) const = default;
};

}  // namespace marn::records

namespace marn::json {

template <>
struct Codec<records::PortMappingState> : EnumCodec<records::PortMappingState, records::kPortMappingStateNames> {};
template <>
struct Codec<records::PortMapProtocol> : EnumCodec<records::PortMapProtocol, records::kPortMapProtocolNames> {};

// Written only, in the form the application reads; never fails (every text is made valid).
template <>
struct Codec<records::PortMappingStatus> {
  static Outcome write(const records::PortMappingStatus& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
